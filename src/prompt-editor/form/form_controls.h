#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// The state of the prompt editor's controls without any widget: the window mirrors these onto its widgets
// and reports the user's input back to the form.

// A text field, or a combo box with its suggestions.
struct FormField {
    std::string text;
    std::vector<std::string> items; // a combo box's list
    std::string placeholder;
    bool enabled = true;
    bool valid = true; // false: marked as holding a value its rule refuses
};

struct FormCheck {
    bool checked = false;
    bool enabled = true;
    std::string hint; // empty: the page's own hint
};

struct FormPopupItem {
    std::string title;
    std::optional<std::string> value; // the represented string; none for plain credential items
    bool separator = false;
    bool hidden = false;
};

// A pop-up button: its items, the selected index (-1 for none) and whether it can be used.
struct FormPopup {
    std::vector<FormPopupItem> items;
    int selected = -1;
    bool enabled = true;

    void setItems(std::vector<FormPopupItem> newItems);
    const FormPopupItem* selectedItem() const;
    // The represented string of the selected item; none without selection or string.
    std::optional<std::string> selectedValue() const;
    // Selects the first item whose represented string equals the value; false (selection unchanged) when none.
    bool selectValue(std::string_view value);
    // Selects the first item whose represented string equals the value, else the first item.
    void selectValueOrFirst(std::string_view value);
};

} // namespace quillora

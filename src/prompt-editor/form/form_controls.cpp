/*
 * Keeps a pop-up's item list and selected index consistent, with -1 meaning no selection. Lookups
 * by represented string skip separators and items without a value.
 */
#include "prompt-editor/form/form_controls.h"

namespace quillora {

void FormPopup::setItems(std::vector<FormPopupItem> newItems) {
    items = std::move(newItems);
    // Replacing the items resets the selection to the first item, or to -1 when the list is empty,
    // so an old index never points past the new list.
    selected = items.empty() ? -1 : 0;
}

const FormPopupItem* FormPopup::selectedItem() const {
    // An index of -1, or one past the end, gives null rather than reading outside the vector.
    if (selected < 0 || selected >= static_cast<int>(items.size()))
        return nullptr;
    return &items[static_cast<std::size_t>(selected)];
}

std::optional<std::string> FormPopup::selectedValue() const {
    const auto* item = selectedItem();
    if (!item)
        return std::nullopt;
    return item->value;
}

bool FormPopup::selectValue(std::string_view value) {
    for (std::size_t index = 0; index < items.size(); ++index) {
        if (!items[index].separator && items[index].value && *items[index].value == value) {
            selected = static_cast<int>(index);
            return true;
        }
    }
    return false;
}

void FormPopup::selectValueOrFirst(std::string_view value) {
    if (!selectValue(value))
        selected = items.empty() ? -1 : 0;
}

} // namespace quillora

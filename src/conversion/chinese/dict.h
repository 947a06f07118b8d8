#pragma once

#include "conversion/chinese/dict_entry.h"

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillora::chinese {

// One dictionary: a dictionary text, or a list of entries.
//
// Dictionary text: entries separated by "|" or a line feed, each trimmed of blanks (not of line breaks);
// an entry is split at its first tab, else at its first space, into source and target. Empty entries and
// entries without a separator are skipped.
class Dict {
public:
    // A dictionary text owned by the Dict.
    static Dict raw(std::string text);
    // A dictionary text in static storage (the compiled-in dictionaries): nothing is copied.
    static Dict compiledIn(std::string_view text);
    static Dict entries(std::vector<DictEntry> entries);

    bool isRaw() const;
    // The dictionary text; empty for an entries dict.
    std::string_view rawText() const;
    // The entries; empty for a raw dict.
    const std::vector<DictEntry>& entryList() const;

    // Calls `visit(source, target)` for each entry in order, parsing a raw text as described above.
    template <typename Visitor> void forEachEntry(Visitor&& visit) const;

private:
    using Storage = std::variant<std::shared_ptr<const std::string>, std::string_view, std::vector<DictEntry>>;
    explicit Dict(Storage storage) : storage_(std::move(storage)) {}
    Storage storage_;
};

// Parses a dictionary text, calling `visit(source, target)` for each entry in text order.
void forEachDictionaryTextEntry(std::string_view text,
                                void (*visit)(void* context, std::string_view source, std::string_view target),
                                void* context);

template <typename Visitor> void Dict::forEachEntry(Visitor&& visit) const {
    if (const auto* list = std::get_if<std::vector<DictEntry>>(&storage_)) {
        for (const DictEntry& entry : *list)
            visit(std::string_view(entry.source), std::string_view(entry.target));
        return;
    }
    forEachDictionaryTextEntry(
        rawText(),
        [](void* context, std::string_view source, std::string_view target) {
            (*static_cast<std::remove_reference_t<Visitor>*>(context))(source, target);
        },
        &visit);
}

} // namespace quillora::chinese

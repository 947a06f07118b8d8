#pragma once

#include "conversion/chinese/dict.h"

#include <optional>
#include <string>
#include <vector>

namespace quillora::chinese {

class Trie;

// Dictionaries loaded in order into one trie: a later entry for the same source wins.
struct DictGroup {
    std::vector<Dict> dicts;

    std::size_t count() const { return dicts.size(); }

    static DictGroup fromStrings(std::vector<std::string> texts);
    static DictGroup fromEntries(std::vector<std::vector<DictEntry>> lists);

    // A copy of the group with the dicts appended.
    DictGroup concat(Dict dict) const;
    DictGroup concat(std::vector<Dict> more) const;

    void load(Trie& trie) const;

    // The group's name among the tries built with the program: the numbers of its compiled-in dictionaries in
    // order ("0,1,16"), or nothing when one of its dicts is not a compiled-in dictionary text.
    std::optional<std::string> compiledInKey() const;
};

} // namespace quillora::chinese

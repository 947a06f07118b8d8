#include "conversion/chinese/dict_group.h"

#include "conversion/chinese/trie.h"

namespace quillora::chinese {

DictGroup DictGroup::fromStrings(std::vector<std::string> texts) {
    DictGroup group;
    group.dicts.reserve(texts.size());
    for (std::string& text : texts)
        group.dicts.push_back(Dict::raw(std::move(text)));
    return group;
}

DictGroup DictGroup::fromEntries(std::vector<std::vector<DictEntry>> lists) {
    DictGroup group;
    group.dicts.reserve(lists.size());
    for (auto& list : lists)
        group.dicts.push_back(Dict::entries(std::move(list)));
    return group;
}

DictGroup DictGroup::concat(Dict dict) const {
    DictGroup group = *this;
    group.dicts.push_back(std::move(dict));
    return group;
}

DictGroup DictGroup::concat(std::vector<Dict> more) const {
    DictGroup group = *this;
    for (Dict& dict : more)
        group.dicts.push_back(std::move(dict));
    return group;
}

void DictGroup::load(Trie& trie) const {
    std::size_t bytes = 0;
    for (const Dict& dict : dicts) {
        bytes += dict.rawText().size();
        for (const DictEntry& entry : dict.entryList())
            bytes += entry.source.size() + entry.target.size() + 2;
    }
    trie.reserveForDictionaryText(bytes);
    for (const Dict& dict : dicts) {
        dict.forEachEntry([&trie](std::string_view source, std::string_view target) { trie.addWord(source, target); });
    }
    trie.shrinkToFit();
}

} // namespace quillora::chinese

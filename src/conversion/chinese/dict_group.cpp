/*
 * Builds and extends ordered dictionary groups, loads a group into a trie, and derives a key for
 * groups made only of compiled-in texts. Compiled-in dicts keep a view of the static storage,
 * which lets the key compare storage addresses.
 */
#include "conversion/chinese/dict_group.h"

#include "conversion/chinese/compiled_in_dictionary.h"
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

// Returns a new group and leaves this one as it was.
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
        // Text dicts count their text. Entry dicts count each pair plus 2 bytes, about the size
        // the pair would take as text with a separator and a line break.
        bytes += dict.rawText().size();
        for (const DictEntry& entry : dict.entryList())
            bytes += entry.source.size() + entry.target.size() + 2;
    }
    trie.reserveForDictionaryText(bytes);
    for (const Dict& dict : dicts) {
        // Entries are added in group order, dict by dict.
        dict.forEachEntry([&trie](std::string_view source, std::string_view target) { trie.addWord(source, target); });
    }
    trie.shrinkToFit();
}

std::optional<std::string> DictGroup::compiledInKey() const {
    std::string key;
    for (const Dict& dict : dicts) {
        const std::string_view text = dict.rawText();
        int found = -1;
        for (int number = 0; number < kCompiledInDictionaryCount && found < 0; ++number) {
            const std::string_view compiled = compiledInDictionaryText(static_cast<CompiledInDictionary>(number));
            // The same storage, not only the same words: a text of the caller's own is never taken for one.
            if (text.data() == compiled.data() && text.size() == compiled.size())
                found = number;
        }
        // Any dict that is not a compiled-in text, including every entries dict and any empty
        // text, rules out a key.
        if (found < 0 || text.empty())
            return std::nullopt;
        if (!key.empty())
            key += ',';
        // Numbers are joined in group order, so the first two compiled-in dictionaries give "0,1".
        // A group with no dicts gives an empty key, not nothing.
        key += std::to_string(found);
    }
    return key;
}

} // namespace quillora::chinese

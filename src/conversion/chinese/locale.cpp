/*
 * Assembles each locale's dictionary groups from the compiled-in dictionary texts. Within a group,
 * the order is the order of loading into one trie, so a later dictionary overrides an earlier one
 * for the same source. fromMap and toMap gather the From and To groups under locale names.
 * reversed swaps source and target in a compiled-in table; To::tw2 uses it to undo the
 * taiwanVocabulary mapping that From::tw2 applies forward.
 */
#include "conversion/chinese/locale.h"

#include "conversion/chinese/compiled_in_dictionary.h"

#include <initializer_list>

namespace quillora::chinese {

namespace {

using D = CompiledInDictionary;

DictGroup group(std::initializer_list<Dict> dicts) {
    return DictGroup{std::vector<Dict>(dicts)};
}

Dict compiled(CompiledInDictionary dictionary) {
    return Dict::compiledIn(compiledInDictionaryText(dictionary));
}

// A table with every row's source and target exchanged.
Dict reversed(CompiledInDictionary dictionary) {
    std::vector<DictEntry> entries;
    // The callback captures nothing; the list reaches it through the context pointer passed last.
    forEachDictionaryTextEntry(
        compiledInDictionaryText(dictionary),
        [](void* list, std::string_view source, std::string_view target) {
            // When two rows share a target, the reversed list holds two entries for one source,
            // and the later row wins once they are loaded.
            static_cast<std::vector<DictEntry>*>(list)->push_back(DictEntry{std::string(target), std::string(source)});
        },
        &entries);
    return Dict::entries(std::move(entries));
}

} // namespace

DictGroup Locale::From::cn() {
    return group({compiled(D::stCharacters), compiled(D::stPhrases), compiled(D::ganPhrases)});
}
DictGroup Locale::From::hk() {
    return group({compiled(D::hkVariantsRev), compiled(D::hkVariantsRevPhrases)});
}
DictGroup Locale::From::tw() {
    return group({compiled(D::twVariantsRev), compiled(D::twVariantsRevPhrases)});
}
DictGroup Locale::From::tw2() {
    return group({compiled(D::twVariantsRev), compiled(D::taiwanVocabulary), compiled(D::fileTermsToMainland),
                  compiled(D::taiwanNames)});
}
DictGroup Locale::From::twp() {
    return group({compiled(D::twVariantsRev), compiled(D::twVariantsRevPhrases), compiled(D::twPhrasesRev)});
}
DictGroup Locale::From::jp() {
    return group({compiled(D::jpVariantsRev), compiled(D::jpShinjitaiCharacters), compiled(D::jpShinjitaiPhrases)});
}

DictGroup Locale::To::cn() {
    return group({compiled(D::tsCharacters), compiled(D::tsPhrases)});
}
DictGroup Locale::To::hk() {
    return group({compiled(D::hkVariants)});
}
DictGroup Locale::To::tw() {
    return group({compiled(D::twVariants)});
}
DictGroup Locale::To::tw2() {
    // The reversed entry list makes this the one group here whose dicts are not all compiled-in
    // texts. It therefore has no compiledInKey and is loaded into a trie on the heap.
    return group({compiled(D::twVariants), reversed(D::taiwanVocabulary), compiled(D::fileTermsToTaiwan),
                  compiled(D::taiwanNamesOutput), compiled(D::mainlandToTaiwanVocabulary)});
}
DictGroup Locale::To::twp() {
    return group({compiled(D::twVariants), compiled(D::twPhrases), compiled(D::mainlandToTaiwanVocabularyPhrases)});
}
DictGroup Locale::To::jp() {
    return group({compiled(D::jpVariants)});
}

LocaleGroups Locale::fromMap() {
    return {{"cn", From::cn()},   {"hk", From::hk()},   {"tw", From::tw()},
            {"tw2", From::tw2()}, {"twp", From::twp()}, {"jp", From::jp()}};
}

LocaleGroups Locale::toMap() {
    return {{"cn", To::cn()},   {"hk", To::hk()},   {"tw", To::tw()},
            {"tw2", To::tw2()}, {"twp", To::twp()}, {"jp", To::jp()}};
}

} // namespace quillora::chinese

#pragma once

#include <string_view>

namespace quillora {

// The dictionary texts built into the program. The OpenCC ones separate source and target by a space,
// the program's own tables by a tab; entries are separated by line feeds.
enum class CompiledInDictionary {
    stCharacters,
    stPhrases,
    tsCharacters,
    tsPhrases,
    twVariants,
    twVariantsRev,
    twVariantsRevPhrases,
    hkVariants,
    hkVariantsRev,
    hkVariantsRevPhrases,
    // OpenCC's IT, name and other Taiwan phrase lists in one (the packaged release ships them merged).
    twPhrases,
    twPhrasesRev,
    jpVariants,
    jpVariantsRev,
    jpShinjitaiCharacters,
    jpShinjitaiPhrases,
    // Phrases with 干 that must win over the single-character mapping 干 to 幹 on the way to Traditional.
    ganPhrases,
    // Taiwan computing and media terms to their mainland equivalents, in Traditional characters.
    taiwanVocabulary,
    fileTermsToMainland,
    fileTermsToTaiwan,
    // Official names written with 台 to their 臺 spelling; the output table turns 臺 back to 台 elsewhere.
    taiwanNames,
    taiwanNamesOutput,
    mainlandToTaiwanVocabulary,
    mainlandToTaiwanVocabularyPhrases,
};

inline constexpr int kCompiledInDictionaryCount =
    static_cast<int>(CompiledInDictionary::mainlandToTaiwanVocabularyPhrases) + 1;

// Static storage: the views stay valid for the life of the process.
std::string_view compiledInDictionaryText(CompiledInDictionary dictionary);

} // namespace quillora

#include "conversion/chinese/compiled_in_dictionary.h"
#include "conversion/chinese/frozen_tries.h"
#include "conversion/chinese/open_cc.h"
#include "conversion/chinese/trie.h"
#include "util/process_heap.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quillora::chinese {
namespace {

// Every compiled-in text, one after another: each group's words, and much more, to convert with each group.
const std::string& everyDictionaryText() {
    static const std::string text = [] {
        std::string all;
        for (int number = 0; number < kCompiledInDictionaryCount; ++number)
            all += compiledInDictionaryText(static_cast<CompiledInDictionary>(number));
        return all;
    }();
    return text;
}

// The tables built with the program must be exactly those a build at run time makes: each locale group, read in
// place, converts every dictionary text byte for byte as the same group loaded into a new trie does.
TEST(ChineseTrieImage, EveryLocaleGroupIsReadInPlaceAndConvertsAsItsRunTimeBuild) {
    const std::string& text = everyDictionaryText();
    ASSERT_GT(text.size(), 1'000'000u);
    const LocalePreset preset = OpenCC::preset();
    int inPlace = 0;
    for (const LocaleGroups* groups : {&preset.from, &preset.to}) {
        for (const auto& [name, group] : *groups) {
            SCOPED_TRACE(name);
            const Converter converter = OpenCC::converterFactory({group});
            ASSERT_EQ(converter.tries().size(), 1u);
            const Trie& used = *converter.tries().front();
            // Only a group with a table of the caller's own (the reversed vocabulary) is built at run time.
            EXPECT_EQ(used.usesImage(), group.compiledInKey().has_value());
            inPlace += used.usesImage() ? 1 : 0;
            Trie built;
            group.load(built);
            EXPECT_TRUE(used.convert(text) == built.convert(text));
        }
    }
    EXPECT_EQ(inPlace, 11);
    EXPECT_TRUE(OpenCC::sharedConverter("cn", "tw").tries().front()->usesImage());
}

// When the program turns idle it drops the pages its conversions touched of the built-in tables; the next
// conversions read the same tables again.
TEST(ChineseTrieImage, ConversionsAfterTheIdleReleaseReadTheSameTables) {
    const std::string& text = everyDictionaryText();
    const Converter converter = OpenCC::converter("cn", "tw");
    ASSERT_TRUE(converter.tries().front()->usesImage());
    const std::string before = converter.convert(text);
    for (int round = 0; round < 3; ++round) {
        releaseFreedHeap();
        EXPECT_TRUE(converter.convert(text) == before);
    }
    EXPECT_EQ(converter.convert("头发和理发"), "頭髮和理髮");
}

// Only the compiled-in storage names a group: the same words in a text of the caller's own, or a group the
// caller extended, are built on the heap, and still convert alike.
TEST(ChineseTrieImage, OnlyTheCompiledInTextsThemselvesSelectAnImage) {
    const DictGroup cn = OpenCC::preset().from.at("cn");
    ASSERT_EQ(cn.compiledInKey(), "0,1,16");
    EXPECT_FALSE(frozenTrieImage(*cn.compiledInKey()).empty());
    EXPECT_TRUE(frozenTrieImage("0,16,1").empty());

    DictGroup copied;
    for (const Dict& dict : cn.dicts)
        copied.dicts.push_back(Dict::raw(std::string(dict.rawText())));
    const DictGroup extended = cn.concat(Dict::raw("头发 頭髮X"));
    for (const DictGroup* group : {&std::as_const(copied), &extended}) {
        EXPECT_FALSE(group->compiledInKey().has_value());
        EXPECT_FALSE(OpenCC::converterFactory({*group}).tries().front()->usesImage());
    }
    EXPECT_EQ(OpenCC::converterFactory({copied}).convert("头发和理发"), "頭髮和理髮");
    EXPECT_EQ(OpenCC::converterFactory({extended}).convert("头发和理发"), "頭髮X和理髮");
}

// A trie written out and read back converts as the original; a copy of it that takes new words copies the
// tables first and leaves the image as it was.
TEST(ChineseTrieImage, AnImageRoundTripsAndACopyTakesNewWords) {
    Trie original;
    original.loadDict("a\tA\nab\tAB\n头发\t頭髮\n\xff\tFF\n");
    const std::string image = original.image(); // a std::string's storage is aligned enough for the tables
    const auto inPlace = Trie::overImage(image);
    ASSERT_TRUE(inPlace->usesImage());
    const std::string input = "abac头发\xff\xfe";
    EXPECT_EQ(inPlace->convert(input), original.convert(input));
    EXPECT_EQ(inPlace->convert(input), "ABAc頭髮FF\xfe");
    EXPECT_EQ(inPlace->image(), image);

    Trie grown(*inPlace);
    for (int i = 0; i < 2000; ++i) // enough to grow every table
        grown.addWord("w" + std::to_string(i), "W" + std::to_string(i));
    grown.addWord("a", "á");
    EXPECT_FALSE(grown.usesImage());
    EXPECT_EQ(grown.convert("ab a w7 w1999 头发"), "AB á W7 W1999 頭髮");
    EXPECT_EQ(inPlace->convert("ab a w7"), "AB A w7");
}

TEST(ChineseTrieImage, ABrokenImageIsRefused) {
    Trie trie;
    trie.addWord("a", "b");
    const std::string good = trie.image();
    std::string wrongMagic = good;
    wrongMagic[0] = static_cast<char>(wrongMagic[0] ^ 1);
    const std::string cases[] = {std::string(), good.substr(0, 16), good.substr(0, good.size() - 1), good + "x",
                                 wrongMagic};
    for (const std::string& broken : cases)
        EXPECT_THROW(Trie::overImage(broken), std::invalid_argument) << broken.size();
}

} // namespace
} // namespace quillora::chinese

#include "conversion/chinese/compiled_in_dictionary.h"
#include "conversion/chinese/converter.h"
#include "conversion/chinese/locale.h"
#include "conversion/chinese/open_cc.h"
#include "conversion/chinese/open_cc_error.h"
#include "conversion/chinese/presets.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quillora::chinese {
namespace {

const Converter& traditional() {
    static const Converter converter = OpenCC::converter("cn", "tw");
    return converter;
}

const Converter& simplified() {
    static const Converter converter = OpenCC::converter("tw", "cn");
    return converter;
}

TEST(ChineseConversion, ApplicationConversionsOfSentences) {
    struct Case {
        const Converter& converter;
        std::string input;
        std::string want;
    };
    const Case cases[] = {
        {traditional(), "我们的软件很好用，头发和理发都在这里。", "我們的軟件很好用，頭髮和理髮都在這裡。"},
        {simplified(), "軟體與資訊，頭髮很長", "软体与资讯，头发很长"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(c.converter.convert(c.input), c.want);
    }
}

// Everyday phrases that older dictionary releases converted wrongly: a week (週) is not a circuit (周), a console
// keeps 台, and 发育 is development, not hair.
TEST(ChineseConversion, CurrentDictionaryReleaseFixesEverydayPhrases) {
    const std::pair<std::string, std::string> cases[] = {
        {"这周复习", "這週複習"},
        {"控制台", "控制台"},
        {"胚胎发育", "胚胎發育"},
    };
    for (const auto& [input, want] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(traditional().convert(input), want);
    }
}

// The binding rows of the program's own tables, each through the group that holds it.
TEST(ChineseConversion, BindingRowsOfTheOwnTables) {
    struct Case {
        const char* group;
        DictGroup (*make)();
        std::string input;
        std::string want;
    };
    const Case cases[] = {
        // The gan table on the road to Traditional: phrases beat 干 to 幹 and shorter STPhrases rows.
        {"from cn", &Locale::From::cn, "一起干扰", "一起干擾"},
        {"from cn", &Locale::From::cn, "怎么干预", "怎麼干預"},
        {"from cn", &Locale::From::cn, "風馬牛不相干", "風馬牛不相干"},
        {"from cn", &Locale::From::cn, "一员干将", "一員幹將"},
        {"from cn", &Locale::From::cn, "干渠", "幹渠"},
        {"from cn", &Locale::From::cn, "干吃饭", "乾吃飯"},
        {"from cn", &Locale::From::cn, "干拌面", "乾拌麵"},
        // Taiwan vocabulary A and its reverse.
        {"from tw2", &Locale::From::tw2, "變數", "變量"},
        {"from tw2", &Locale::From::tw2, "程式碼", "代碼"},
        {"from tw2", &Locale::From::tw2, "影片與資訊", "視頻與信息"},
        {"from tw2", &Locale::From::tw2, "一觸即發", "一觸即髮"},
        {"to tw2", &Locale::To::tw2, "變量", "變數"},
        // File terms B and B2.
        {"from tw2", &Locale::From::tw2, "檔名", "文件名"},
        {"from tw2", &Locale::From::tw2, "函式呼叫", "函數調用"},
        {"to tw2", &Locale::To::tw2, "文件名", "檔名"},
        {"to tw2", &Locale::To::tw2, "函數調用", "函式呼叫"},
        {"to tw2", &Locale::To::tw2, "應用程序網關", "應用程式閘道"},
        {"to tw2", &Locale::To::tw2, "鏡像文件", "映像檔"},
        {"to tw2", &Locale::To::tw2, "保存更改", "儲存變更"},
        // Names C and C2: 臺 in the listed names only.
        {"from tw2", &Locale::From::tw2, "新台幣", "新臺幣"},
        {"from tw2", &Locale::From::tw2, "台北市政府", "臺北市政府"},
        {"to tw2", &Locale::To::tw2, "臺南的新臺幣", "台南的新臺幣"},
        // Mainland-to-Taiwan vocabulary D and its variant D2.
        {"to tw2", &Locale::To::tw2, "GitHub項目", "GitHub專案"},
        {"to tw2", &Locale::To::tw2, "點擊", "點選"},
        {"to tw2", &Locale::To::tw2, "點讚", "按讚"},
        {"to tw2", &Locale::To::tw2, "代碼質量", "程式碼品質"},
        {"to tw2", &Locale::To::tw2, "保存文件", "儲存文件"},
        {"to twp", &Locale::To::twp, "保存文件", "儲存檔案"},
        {"to twp", &Locale::To::twp, "網卡", "網路卡"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.group) + ": " + c.input);
        EXPECT_EQ(OpenCC::converterFactory({c.make()}).convert(c.input), c.want);
    }
}

TEST(ChineseConversion, GanRowsHoldThroughTheTraditionalOutput) {
    EXPECT_EQ(traditional().convert("他们一起干扰信号，一员干将去干渠干吃饭"),
              "他們一起干擾信號，一員幹將去幹渠乾吃飯");
    // Already Traditional text keeps its 干.
    EXPECT_EQ(traditional().convert("不要干擾他"), "不要干擾他");
}

TEST(ChineseConversion, TextWithoutDictionaryEntriesPassesUnchanged) {
    const std::string texts[] = {"", "Hello, World! 123 (x+y)=z", "emoji 😀👍🏽 and ✓", "tab\tand\nnewline"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(traditional().convert(text), text);
        EXPECT_EQ(simplified().convert(text), text);
    }
}

TEST(ChineseConversion, InvalidUtf8BytesPassThroughAroundMatches) {
    const std::string input = std::string("\xFF") + "头发" + "\xE4\xB8" + "们";
    EXPECT_EQ(traditional().convert(input), std::string("\xFF") + "頭髮" + "\xE4\xB8" + "們");
}

TEST(ChineseConversion, LongestMatchBacksOffToTheLastEntryOnThePath) {
    const Converter converter = OpenCC::customConverter(Dict::raw("ab\tX\nabcd\tY\nc\tZ\nb\tc"));
    EXPECT_EQ(converter.convert("abce"), "XZe");
    EXPECT_EQ(converter.convert("abcd!"), "Y!");
    // A replacement is never converted again by the same trie: b becomes c, and that c stays.
    EXPECT_EQ(converter.convert("b"), "c");
    EXPECT_EQ(converter.convert("qbq"), "qcq");
}

TEST(ChineseConversion, PhraseBeatsItsCharacters) {
    // 发 alone is 發; inside 头发 and 理发 it is 髮; 干 alone is 幹.
    EXPECT_EQ(traditional().convert("发，头发，理发，干"), "發，頭髮，理髮，幹");
}

TEST(ChineseConversion, LaterDictOfAGroupWins) {
    const Converter converter = OpenCC::converterFactory({DictGroup::fromStrings({"a b", "a c|d e"})});
    EXPECT_EQ(converter.convert("ad"), "ce");
    Trie trie;
    trie.addWord("x", "1");
    trie.addWord("x", "2");
    EXPECT_EQ(trie.convert("xx"), "22");
}

// A loaded group's trie gives back what its size estimate over-reserved: rehashed into a smaller table, it still
// converts the whole dictionary exactly as a trie grown word by word does, and it still takes new words.
TEST(ChineseConversion, ATrieShrunkAfterLoadingConvertsAsOneGrownWordByWord) {
    const DictGroup group = OpenCC::preset().from.at("cn");
    Trie shrunk;
    group.load(shrunk);
    Trie grown;
    for (const Dict& dict : group.dicts)
        dict.forEachEntry(
            [&grown](std::string_view source, std::string_view target) { grown.addWord(source, target); });
    const std::string_view text = compiledInDictionaryText(CompiledInDictionary::stPhrases);
    ASSERT_GT(text.size(), 100'000u);
    EXPECT_TRUE(shrunk.convert(text) == grown.convert(text));

    for (int i = 0; i < 2000; ++i) // past the shrunk tables' room, so they grow again
        shrunk.addWord("新詞" + std::to_string(i), "word" + std::to_string(i));
    EXPECT_EQ(shrunk.convert("头发新詞7新詞1999"), "頭髮word7word1999");
}

// Every user of a direction gets the same tables, however many ask and from how many threads.
TEST(ChineseConversion, SharedConverterIsBuiltOncePerDirection) {
    std::vector<Converter> converters(4);
    {
        std::vector<std::jthread> threads;
        for (Converter& converter : converters)
            threads.emplace_back([&converter] { converter = OpenCC::sharedConverter("cn", "tw"); });
    }
    for (const Converter& converter : converters) {
        ASSERT_FALSE(converter.tries().empty());
        EXPECT_EQ(converter.tries().front().get(), converters.front().tries().front().get());
    }
    EXPECT_NE(OpenCC::sharedConverter("tw", "cn").tries().front().get(), converters.front().tries().front().get());
    EXPECT_EQ(converters.front().convert("头发"), "頭髮");
    EXPECT_THROW(OpenCC::sharedConverter("cn", "xx"), OpenCCError);
}

TEST(ChineseConversion, DictionaryTextParsing) {
    struct Case {
        std::string dictionary;
        std::string input;
        std::string want;
    };
    const Case cases[] = {
        // A tab separates: the spaces on either side belong to source and target.
        {"a b\tc d", "a b", "c d"},
        // Without a tab the first space separates; the target keeps the rest.
        {"x y z", "x", "y z"},
        // Entries split at "|" and at line feeds, trimmed of blanks; a single word is no entry.
        {"  p q  |lonely\n\u3000r s\u3000", "p lonely r", "q lonely s"},
        {"", "unchanged", "unchanged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dictionary);
        EXPECT_EQ(OpenCC::customConverter(Dict::raw(c.dictionary)).convert(c.input), c.want);
    }
    const Converter fromEntries = OpenCC::customConverter(Dict::entries({{"猫", "貓"}, {"", "never"}}));
    EXPECT_EQ(fromEntries.convert("一只猫"), "一只貓");
}

TEST(ChineseConversion, LocaleChoiceAndErrors) {
    EXPECT_EQ(OpenCC::converter("t", "t").convert("头发 頭髮"), "头发 頭髮");
    EXPECT_TRUE(OpenCC::converter("t", "t").tries().empty());
    EXPECT_EQ(OpenCC::converter("t", "tw").tries().size(), 1u);
    EXPECT_EQ(OpenCC::converter("cn", "tw").tries().size(), 2u);
    EXPECT_EQ(Presets::T2cn.converter("tw", "cn").convert("頭髮"), "头发");

    struct Case {
        std::string from;
        std::string to;
        std::string message;
    };
    const Case cases[] = {
        {"", "tw", "Please provide the `from` option"},
        {" \n", "tw", "Please provide the `from` option"},
        {"cn", "", "Please provide the `to` option"},
        {" cn", "tw", "Unknown locale ` cn` for `from` option"},
        {"cn", "xx", "Unknown locale `xx` for `to` option"},
        // The from name is judged before the to name.
        {"xx", "", "Unknown locale `xx` for `from` option"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        try {
            OpenCC::converter(c.from, c.to);
            ADD_FAILURE() << "no error";
        } catch (const OpenCCError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    EXPECT_THROW(Presets::Cn2t.converter("tw", "cn"), OpenCCError);
    EXPECT_THROW(Presets::T2cn.converter("cn", "tw"), OpenCCError);
}

TEST(ChineseConversion, OneConverterServesSeveralThreads) {
    const std::string input = "我们的软件很好用，头发和理发都在这里。";
    const std::string want = traditional().convert(input);
    std::vector<std::string> results(4);
    {
        std::vector<std::jthread> threads;
        for (std::string& result : results) {
            threads.emplace_back([&result, &input] {
                for (int i = 0; i < 200; ++i)
                    result = traditional().convert(input);
            });
        }
    }
    for (const std::string& result : results)
        EXPECT_EQ(result, want);
}

} // namespace
} // namespace quillora::chinese

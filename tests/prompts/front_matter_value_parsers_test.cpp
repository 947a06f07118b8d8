/*
 * Checks the helpers that read a user prompt's front matter line by line and the parsers its
 * values go through. Each parser is run on the spellings it accepts and on input it refuses. Error
 * texts are pinned exactly through failureOf, so rewording a message breaks a test. Malformed
 * JSON-style values must throw DecodingError specifically.
 */
#include "prompts/front_matter_lines.h"
#include "support/failure_of.h"
#include "prompts/front_matter_value_parsers.h"

#include "config/decoding_error.h"
#include "credentials/core/quillora_error.h"

#include <gtest/gtest.h>

#include <functional>

namespace quillora {
namespace {

using test::failureOf;

TEST(FrontMatterLines, ExtractsTheFrontMatterLikeTheDocumentParser) {
    struct Case {
        std::string document;
        std::optional<std::string> frontMatter;
    };
    // The front matter is the text between an opening line that is exactly "---" (after at most
    // one byte order mark) and the first later line break followed by "---". CR LF and a lone CR
    // both count as line breaks and come back as LF. So "---\n---\n" has no closing, because its
    // only later line break ends the text, while "---\n---\n---\n" yields "---".
    const Case cases[] = {
        {"---\nA: 1\n---\nbody", "A: 1"},
        {"\xEF\xBB\xBF---\r\nA: 1\r\nB: 2\r---", "A: 1\nB: 2"},
        {"---\n\n---\n", ""},
        {"---\n---\n", std::nullopt},        // the closing LF must follow the opening line
        {"---\n---\n---\n", "---"},
        {"---\nA: 1\n----x\nbody", "A: 1"}, // a longer closing line still closes
        {" ---\nA: 1\n---", std::nullopt},
        {"--- \nA: 1\n---", std::nullopt},
        {"---\nA: 1\n", std::nullopt},
        {"---", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        EXPECT_EQ(userPromptFrontMatter(c.document), c.frontMatter);
    }
}

TEST(FrontMatterLines, ValueTakesEverythingAfterTheFirstColonWithoutEnclosingQuotes) {
    struct Case {
        std::string line;
        std::optional<std::string> value;
    };
    // The value is everything after the first colon, so a URL's port colon stays in it. Whitespace
    // and a trailing CR are trimmed, then enclosing quotes go. Spaces inside the quotes are kept,
    // an all-quote value ends up empty, and a quote in the middle (a"b) stays.
    const Case cases[] = {
        {"API_BASE: https://example.test:8443/v1", "https://example.test:8443/v1"},
        {"X: \"quoted\"\r", "quoted"},
        {"X:  ' in single '  ", " in single "},
        {"X: \"'\"\"", ""},
        {"X: a\"b", "a\"b"},
        {"X:", ""},
        {"no colon", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(promptFrontMatterValue(c.line), c.value);
    }
    // Keys are trimmed, upper-cased and have hyphens turned into underscores; a dot is kept.
    EXPECT_EQ(normalizedFrontMatterKey("  quillora-custom-hotkey : x"), "QUILLORA_CUSTOM_HOTKEY");
    EXPECT_EQ(normalizedFrontMatterKey("Input.Mode: x"), "INPUT.MODE");
}

TEST(FrontMatterLines, APIKeyKeysAreThoseThatCouldHoldAKey) {
    // A key counts when KEY stands as its own underscore-separated word, even after a "#" or
    // inside a longer name. It does not count when the name ends in _ENV, or when KEY only forms
    // part of a word such as HOTKEY, KEYS or MONKEY.
    for (const char* key : {"OPENAI_API_KEY", "QUILLORA_API_KEY", "MY_API_KEY_VALUE", "SECRET_KEY", "KEY", "# API_KEY"}) {
        EXPECT_TRUE(isAPIKeyFrontMatterKey(key)) << key;
    }
    for (const char* key : {"QUILLORA_OPENAI_API_KEY_ENV", "API_KEY_ENV", "QUILLORA_CUSTOM_HOTKEY",
                            "QUILLORA_ENABLE_SEND_KEYS", "KEYWORDS", "MONKEY"}) {
        EXPECT_FALSE(isAPIKeyFrontMatterKey(key)) << key;
    }
}

TEST(FrontMatterValueParsers, Booleans) {
    struct Case {
        std::string value;
        std::optional<bool> result;
    };
    // Words are trimmed and compared without case, and an empty value reads as false.
    // Abbreviations, other digits and misspellings give no value, and on those
    // parseFrontMatterBool throws a message naming the key it was passed.
    const Case cases[] = {
        {"TRUE", true}, {" Yes ", true}, {"1", true}, {"on", true}, {"Enabled", true},
        {"false", false}, {"0", false}, {"No", false}, {"OFF", false}, {"Disabled", false}, {"", false},
        {"y", std::nullopt}, {"t", std::nullopt}, {"2", std::nullopt}, {"truee", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(tolerantFrontMatterBool(c.value), c.result);
        if (c.result) {
            EXPECT_EQ(parseFrontMatterBool("K", c.value), *c.result);
        } else {
            EXPECT_EQ(failureOf([&] { parseFrontMatterBool("ENABLE_AUTO_ENTER", c.value); }),
                      "User prompt front matter boolean value is invalid for ENABLE_AUTO_ENTER");
        }
    }
}

TEST(FrontMatterValueParsers, RealtimeStringArrays) {
    // The value must be a JSON array of strings. Each element is trimmed, blank ones are dropped
    // and escapes such as \/ are decoded. With the last argument true, an element holding <, >, CR
    // or LF fails with a message naming the key; with false the same element passes.
    EXPECT_EQ(parseRealtimeStringArray("K", R"(["zh", " en ", ""])", false), (std::vector<std::string>{"zh", "en"}));
    EXPECT_EQ(parseRealtimeStringArray("K", R"([" ", ""])", false), std::vector<std::string>{});
    EXPECT_EQ(parseRealtimeStringArray("K", R"(["a\/b"])", true), std::vector<std::string>{"a/b"});
    EXPECT_EQ(failureOf([] { parseRealtimeStringArray("QUILLORA_REALTIME_TRANSCRIPTION_KEYWORDS", R"(["a<b"])", true); }),
              "QUILLORA_REALTIME_TRANSCRIPTION_KEYWORDS 關鍵字不可包含 <、>、CR 或 LF。");
    EXPECT_NO_THROW(parseRealtimeStringArray("K", R"(["a<b"])", false));
    // Empty text, bare lists, single quotes, numbers, objects and text after the closing bracket
    // all count as malformed.
    for (const char* malformed : {"", "zh, en", "['zh']", "[1]", R"({"a":"b"})", R"(["a"] x)"}) {
        SCOPED_TRACE(malformed);
        EXPECT_THROW(parseRealtimeStringArray("K", malformed, false), DecodingError);
    }
}

TEST(FrontMatterValueParsers, RealtimePrompt) {
    // A double-quoted value is decoded with JSON escapes, keeping the space inside the quotes. A
    // single-quoted value only loses its quotes, and unquoted text stays as written.
    EXPECT_EQ(parseRealtimePrompt(R"( "line\nnext \"q\" " )"), "line\nnext \"q\" ");
    EXPECT_EQ(parseRealtimePrompt(" 'single' "), "single");
    EXPECT_EQ(parseRealtimePrompt("plain words"), "plain words");
    EXPECT_EQ(parseRealtimePrompt(""), "");
    EXPECT_THROW(parseRealtimePrompt(R"("unterminated)"), DecodingError);
}

TEST(FrontMatterValueParsers, RealtimeEnumsAndIntegers) {
    // Enum values are trimmed and lower-cased before matching, but the error quotes the value as
    // the user wrote it.
    EXPECT_EQ(parseRealtimeEnum("K", " Server_VAD ", kRealtimeTurnDetectionValues), "server_vad");
    EXPECT_EQ(failureOf([] { parseRealtimeEnum("QUILLORA_REALTIME_TRANSCRIPTION_DELAY", "Ultra", kRealtimeDelayValues); }),
              "QUILLORA_REALTIME_TRANSCRIPTION_DELAY 的值無效：Ultra");

    struct Case {
        std::string value;
        std::optional<std::int64_t> result;
    };
    // Accepted: trimmed ASCII digits with an optional sign, up to INT64_MAX, and "-0" reads as 0.
    // Negatives, fractions, exponents, a lone sign, INT64_MAX + 1 and full-width digits all get
    // the same message.
    const Case cases[] = {
        {"+20", 20}, {"0", 0}, {"-0", 0}, {" 300 ", 300}, {"9223372036854775807", INT64_MAX},
        {"-1", std::nullopt}, {"1.5", std::nullopt}, {"1e3", std::nullopt}, {"", std::nullopt},
        {"+", std::nullopt}, {"9223372036854775808", std::nullopt}, {"１２", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        if (c.result) {
            EXPECT_EQ(parseRealtimeNonNegativeInteger("K", c.value), *c.result);
        } else {
            EXPECT_EQ(failureOf([&] { parseRealtimeNonNegativeInteger("K", c.value); }), "K 必須是非負整數。");
        }
    }
}

TEST(FrontMatterValueParsers, Thresholds) {
    struct Case {
        std::string value;
        std::optional<double> result;
    };
    // A threshold must lie in [0, 1] and may use exponent or hexadecimal form (0x0.8p0 is 0.5).
    // Unlike the integers, it is not trimmed. nan, inf and trailing text give no value rather than
    // an error.
    const Case cases[] = {
        {"1", 1.0}, {"0", 0.0}, {"-0", 0.0}, {"1e-1", 0.1}, {"0x0.8p0", 0.5}, {"+0.25", 0.25},
        {"1.5", std::nullopt}, {"-0.1", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt},
        {" 0.5", std::nullopt}, {"0.5x", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(realtimeThresholdValue(c.value), c.result);
    }
}

TEST(FrontMatterValueParsers, EngineConversionInputModeAndHotkey) {
    // Engine words are trimmed and matched without case, with aliases such as LOCAL and Cloud. An
    // empty value fails as well, though its message is not pinned here.
    EXPECT_EQ(parseTranscriptionEngineFrontMatter(" LOCAL "), TranscriptionEngine::appleSpeechAnalyzer);
    EXPECT_EQ(parseTranscriptionEngineFrontMatter("Cloud"), TranscriptionEngine::remote);
    EXPECT_EQ(failureOf([] { parseTranscriptionEngineFrontMatter("remote now"); }),
              "User prompt front matter QUILLORA_TRANSCRIPTION_ENGINE value is invalid: remote now. "
              "Expected Remote or AppleSpeechAnalyzer");
    EXPECT_NE(failureOf([] { parseTranscriptionEngineFrontMatter(""); }), "no error");

    // An empty conversion value is refused, leaving nothing between "invalid: " and the period in
    // the message.
    EXPECT_EQ(parseOutputChineseConversionFrontMatter("ZH-TW"), ChineseOutputConversion::traditional);
    EXPECT_EQ(parseOutputChineseConversionFrontMatter("simp"), ChineseOutputConversion::simplified);
    EXPECT_EQ(parseOutputChineseConversionFrontMatter("No_Conversion"), ChineseOutputConversion::none);
    EXPECT_EQ(failureOf([] { parseOutputChineseConversionFrontMatter(""); }),
              "User prompt front matter QUILLORA_OUTPUT_CHINESE_CONVERSION value is invalid: . "
              "Expected Traditional, Simplified, or None");

    // The input mode is trimmed but matched with case, so the all-lower-case spelling is refused.
    EXPECT_EQ(parseInputModeFrontMatter(" DuvozOdida+Clipboard "), InputMode::duvozOdidaClipboard);
    EXPECT_EQ(failureOf([] { parseInputModeFrontMatter("duvozodida"); }),
              "User prompt front matter Input.Mode value is invalid: duvozodida. "
              "Expected DuvozOdida, DuvozOdida+Clipboard, SimulatedKeyboard, or Clipboard");

    // A hotkey comes back lower-cased. It is never trimmed, so " k" fails. Zero has its own
    // message; anything longer, any non-ASCII character (including an accented letter built from
    // two code points) and any punctuation share one message.
    EXPECT_EQ(parseCustomPromptHotkey("K"), "k");
    EXPECT_EQ(parseCustomPromptHotkey("7"), "7");
    EXPECT_EQ(failureOf([] { parseCustomPromptHotkey("0"); }),
              "QUILLORA_CUSTOM_HOTKEY cannot be 0 because 0 is reserved for the main prompt");
    for (const char* bad : {"", "ab", "é", "e\xCC\x81", "１", "-", " k"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(failureOf([&] { parseCustomPromptHotkey(bad); }),
                  "QUILLORA_CUSTOM_HOTKEY must be a single ASCII letter or digit");
    }
}

} // namespace
} // namespace quillora

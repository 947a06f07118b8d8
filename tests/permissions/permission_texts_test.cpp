/*
 * Tests the permission texts: locale fallback chains and table lookup, the shipped translation
 * tables, the panel heading's markup, the instruction texts for each reason and the button states.
 * The fixture writes JSON tables into a temporary folder and points the localizer at it, then
 * points it back at the test resources afterwards, since the folder setting is static.
 */
#include "permissions/permission_flow_localizer.h"
#include "permissions/permission_flow_pane.h"
#include "permissions/permission_panel_texts.h"
#include "support/temp_dir.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillora {
namespace {

class PermissionFlowLocalizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_.path() / "permission_flow");
        // The absent folder comes first, so the lookup has to pass over a folder that does not
        // exist.
        PermissionFlowLocalizer::setResourceFolders({dir_.path() / "absent", dir_.path()});
    }
    void TearDown() override { PermissionFlowLocalizer::setResourceFolders({QUILLORA_TEST_RESOURCES}); }
    // Writes one language's table as the JSON file named after that language.
    void table(const std::string& language, const std::string& json) {
        std::ofstream(dir_.path() / "permission_flow" / (language + ".json")) << json;
    }
    test::TempDir dir_;
};

// Underscores become hyphens, and trailing subtags are dropped one at a time: zh_Hant_TW gives
// three entries, en gives one.
TEST(PermissionFlowLocalizerPreferences, AddsScriptAndLanguageFallbacks) {
    using List = std::vector<std::string>;
    EXPECT_EQ(PermissionFlowLocalizer::localizationPreferences("zh_Hant_TW"), (List{"zh-Hant-TW", "zh-Hant", "zh"}));
    EXPECT_EQ(PermissionFlowLocalizer::localizationPreferences("zh-Hant"), (List{"zh-Hant", "zh"}));
    EXPECT_EQ(PermissionFlowLocalizer::localizationPreferences("en_US"), (List{"en-US", "en"}));
    EXPECT_EQ(PermissionFlowLocalizer::localizationPreferences("en"), (List{"en"}));
}

// Tables for en, zh-Hant and zh-Hant-HK. A key missing from the chosen table yields the caller's
// fallback, not the English table's text.
TEST_F(PermissionFlowLocalizerTest, ChoosesTheLanguageAndFallsBackToEnglishText) {
    table("en", R"({"k.title": "Title", "k.only_en": "English only"})");
    table("zh-Hant", R"({"k.title": "標題"})");
    table("zh-Hant-HK", R"({"k.title": "港標題"})");
    struct Case {
        std::optional<std::string> locale;
        std::string key;
        std::string want;
    };
    for (const auto& c : {
             Case{"zh_Hant_TW", "k.title", "標題"},    // zh-Hant-TW missing: the script table answers
             Case{"zh-Hant-HK", "k.title", "港標題"},  // the exact table first
             Case{"zh_Hant", "k.title", "標題"},       // underscores as hyphens
             Case{"zh", "k.title", "標題"},            // a bare language takes a table of that language
             Case{"zh-Hant", "k.only_en", "fallback"}, // the key missing in the chosen table: the caller's English
             Case{"zh-Hant", "k.missing", "fallback"},
         }) {
        SCOPED_TRACE(c.locale.value_or("(none)") + " " + c.key);
        EXPECT_EQ(PermissionFlowLocalizer::string(c.key, "fallback", c.locale), c.want);
    }
}

// Without any table the caller's text comes back. With tables, a language that has none falls back
// to the English table, as does an empty locale. A broken zh-Hant table gives the caller's text
// rather than the English table's text.
TEST_F(PermissionFlowLocalizerTest, WithoutTablesOrAMatchingLanguageTheTextStillComes) {
    EXPECT_EQ(PermissionFlowLocalizer::string("k.title", "Title", "zh-Hant"), "Title");
    table("en", R"({"k.title": "English title"})");
    table("zh-Hant", "{ not json");
    // No German table: English answers (the test environment names no other language).
    EXPECT_EQ(PermissionFlowLocalizer::string("k.title", "x", "de"), "English title");
    EXPECT_EQ(PermissionFlowLocalizer::string("k.title", "x", ""), "English title");
    // A table that does not parse yields the caller's text, never a crash.
    EXPECT_EQ(PermissionFlowLocalizer::string("k.title", "fallback", "zh-Hant"), "fallback");
}

// Uses the shipped tables. English titles must equal the built-in English, and zh-Hant titles must
// differ from it. Both zh heading formats must keep two %@ placeholders.
TEST(PermissionFlowLocalizerResources, ShippedTablesCarryEveryPaneTitleAndKeepThePlaceholders) {
    PermissionFlowLocalizer::setResourceFolders({QUILLORA_TEST_RESOURCES});
    for (const auto pane : kAllPermissionFlowPanes) {
        SCOPED_TRACE(std::string(rawValue(pane)));
        EXPECT_EQ(localizedTitle(pane, "en"), englishTitle(pane));
        EXPECT_NE(localizedTitle(pane, "zh-Hant"), englishTitle(pane));
    }
    for (const char* key : {"permission_flow.panel.title", "permission_flow.panel.linux_title"}) {
        const auto zh = PermissionFlowLocalizer::string(key, "", "zh_Hant_TW");
        // Searching again from first + 2 skips the first placeholder, so a single %@ fails.
        const auto first = zh.find("%@");
        ASSERT_NE(first, std::string::npos) << key;
        EXPECT_NE(zh.find("%@", first + 2), std::string::npos) << key;
    }
}

// Each pair of ** becomes <b>...</b>, and the names are HTML-escaped and filled in by position.
// printf conversions stay literal. An unpaired marker leaves the whole text unstyled, and a format
// with a single %@ uses only the first name.
TEST(PermissionPanelHeading, NamesAreEscapedAndReplacedByPosition) {
    struct Case {
        std::string format, app, pane, want;
    };
    for (const auto& c : {
             Case{"Drag **%@** to the list above to allow **%@**.", "Example", "Accessibility",
                  "Drag <b>Example</b> to the list above to allow <b>Accessibility</b>."},
             // A name with markup of its own shows literally.
             Case{"**%@** needs **%@**.", "A**B**", "<b>x</b>", "<b>A**B**</b> needs <b>&lt;b&gt;x&lt;/b&gt;</b>."},
             // printf conversions in a name or format are plain text.
             Case{"%@ %s %@", "%n%@", "t", "%n%@ %s t"},
             // An unpaired marker: the whole text unstyled, asterisks kept.
             Case{"Drag **%@ to **%@**.", "A", "B", "Drag **A to **B**."},
             Case{"%@ only", "A", "B", "A only"},
         }) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(permissionPanelHeadingHtml(c.format, c.app, c.pane), c.want);
    }
}

// Each reason that the session probe can report needs an instruction text for both key panes; the
// microphone needs one for its reasons too. A pane with an unknown state and no reason gets none.
TEST(PermissionInstruction, EveryPaneOfThisDesktopHasTextForItsReasons) {
    using State = PermissionAuthorizationState;
    using R = PermissionReason;
    for (const auto pane : {PermissionFlowPane::accessibility, PermissionFlowPane::inputMonitoring})
        for (const auto reason :
             {R::x11Ready, R::x11CompatibilityOnly, R::waylandWithoutX11, R::noDisplay, R::missingExtension}) {
            const auto text = permissionInstructionText(pane, {State::notGranted, reason});
            ASSERT_TRUE(text) << rawValue(pane) << " " << rawValue(reason);
            EXPECT_FALSE(text->english.empty());
        }
    for (const auto reason : {R::noSoundServer, R::refused, R::noInputSource})
        EXPECT_TRUE(permissionInstructionText(PermissionFlowPane::microphone, {State::notGranted, reason}));
    EXPECT_EQ(permissionInstructionText(PermissionFlowPane::microphone, {State::granted, std::nullopt})->key,
              "permission_flow.linux.microphone.ready");
    EXPECT_FALSE(permissionInstructionText(PermissionFlowPane::bluetooth, {State::unknown, std::nullopt}));
}

// Each state sets a title key, a symbol and a flag that is true only when granted.
// defaultButtonTitle maps each key to its English title.
TEST(PermissionFlowButtonState, EachStateHasItsTitleSymbolAndColour) {
    using State = PermissionAuthorizationState;
    struct Case {
        State state;
        PermissionFlowButtonState want;
        std::string title;
    };
    for (const auto& c : {
             Case{State::granted, {"permission_flow.button.granted", "checkmark.seal.fill", true}, "Granted"},
             Case{State::notGranted, {"permission_flow.button.grant", "arrow.right.circle.fill", false}, "Grant"},
             Case{State::unknown, {"permission_flow.button.open", "arrow.right.circle.fill", false}, "Open"},
             Case{State::checking, {"permission_flow.button.checking", "clock", false}, "Checking..."},
         }) {
        SCOPED_TRACE(std::string(rawValue(c.state)));
        const auto state = PermissionFlowButtonState::make(c.state);
        EXPECT_EQ(state, c.want);
        EXPECT_EQ(defaultButtonTitle(state.titleKey), c.title);
    }
    // A key it does not know comes back unchanged.
    EXPECT_EQ(defaultButtonTitle("some.other.key"), "some.other.key");
}

} // namespace
} // namespace quillora

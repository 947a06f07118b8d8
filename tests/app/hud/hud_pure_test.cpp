/*
 * Checks the HUD's pure helpers without a display: text formatting and whitespace normalisation,
 * prompt-tone sample synthesis, waveform bar heights, and panel geometry across screens. Each test
 * feeds fixed inputs and compares them with values worked out by hand, so the comments beside the
 * tables carry the arithmetic. The tone player test is the one that involves threads. It uses a
 * fake audio system and polls with eventually until the asynchronous completion arrives. The last
 * geometry test chains two helpers: a window list is filtered by targetApplicationWindowBounds and
 * the result is handed to largestOverlapScreen.
 */
#include "app/hud/hud_geometry.h"
#include "app/hud/hud_texts.h"
#include "app/hud/hud_tones.h"
#include "app/hud/hud_waveform_view.h"
#include "support/eventually.h"
#include "support/fake_audio_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

namespace quillora {
namespace {

TEST(HudTexts, FormattingTable) {
    struct Case {
        std::string got, want;
    };
    // Elapsed time 59.99 s shows 00:59, so seconds are truncated rather than rounded, and -3
    // clamps to zero. A duration of 7500 s gives 125:00, so minutes are never folded into hours.
    // In the summary, 65.9 s truncates to 01:05 and "你好 世界" counts 5 characters, the inner space
    // included. Parts passed as nullopt drop out together with their separators.
    const Case cases[] = {
        {formatRecordingElapsed(0), "錄音中 00:00"},
        {formatRecordingElapsed(59.99), "錄音中 00:59"},
        {formatRecordingElapsed(-3), "錄音中 00:00"},
        {formatHUDDuration(3600), "60:00"},
        {formatHUDDuration(7500), "125:00"},
        {formatHUDSummary(65.9, "你好 世界", "已完成"), "01:05 · 5字 · 已完成"},
        {formatHUDSummary(std::nullopt, std::nullopt, "轉錄中"), "轉錄中"},
        {formatHUDSummary(std::nullopt, std::nullopt, "略過"), "略過"},
        {formatHUDSummary(5, std::nullopt, "轉錄中"), "00:05 · 轉錄中"},
        {normalizedHUDPreviewText("\r\n"), ""},
        {normalizedHUDPreviewText("  甲\t乙\u3000丙\n\n丁 "), "甲 乙 丙 丁"},
        {normalizedHUDMultilinePreviewText("a\r\n\r\n  b   c  \r"), "a\n\nb c\n"},
        {normalizedHUDMultilinePreviewText(""), ""},
    };
    // In the single-line preview, every whitespace run (tabs, the ideographic space and line
    // breaks included) collapses to one space, and the ends are trimmed. The multiline variant
    // turns \r\n and a lone \r into \n, keeps blank lines and collapses runs within a line. So
    // "a\r\n\r\n  b   c  \r" becomes "a\n\nb c\n".
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
    // Text that is absent or only whitespace gives no count. "a  b" counts 3, so a run of spaces
    // counts once, and the newline in the next case counts as one character.
    EXPECT_EQ(formatHUDTranscriptionCount(" \t\n"), std::nullopt);
    EXPECT_EQ(formatHUDTranscriptionCount(std::nullopt), std::nullopt);
    EXPECT_EQ(formatHUDTranscriptionCount("a  b"), "3字");
    EXPECT_EQ(formatHUDTranscriptionCount("一二三\n四五六"), "7字");
    EXPECT_EQ(formatHUDTranscriptionCount("👍🏽e\u0301"), "2字"); // user-perceived characters
}

// The expected count follows from the duration alone: 0.075 s at 44100 Hz is 3307.5 samples,
// truncated to 3307. That is why both frequencies share it.
TEST(HudTones, SampleTable) {
    struct Case {
        double frequency;
        size_t count;
    };
    for (const Case c : {Case{880, 3307}, Case{622, 3307}}) {
        const auto samples = buildToneSamples(c.frequency, 0.075);
        ASSERT_EQ(samples.size(), c.count);
        // sin(0) is zero, so the first sample is silent whatever the envelope.
        EXPECT_EQ(samples.front(), 0);
        int peak = 0;
        for (int16_t s : samples) peak = std::max(peak, std::abs(int(s)));
        // The amplitude is a quarter of full scale: 0.25 × 32767 = 8191.75, so no sample may
        // exceed 8191.
        EXPECT_LE(peak, 8191);
        EXPECT_GT(peak, 8000); // the envelope reaches full height in the middle
        // Sample 100 under the rising envelope, by the formula.
        const double expected = std::sin(100.0 / 44100 * c.frequency * 2 * M_PI) * 0.25 * (100.0 / 441) * 32767;
        // The factor 100/441 is a linear rise over the first 441 samples, 10 ms at 44100 Hz. Exact
        // equality holds only if the tone code also truncates toward zero when converting to
        // int16_t.
        EXPECT_EQ(samples[100], int16_t(expected));
    }
}

// Two starts come before a stop. The first start's completion is superseded and never runs, while
// the second's runs exactly once. All three tones are still handed to the audio system at full
// length.
TEST(HudTones, StartCompletionRunsOnceAndOnlyForTheLatestStart) {
    test::FakeAudioSystem audio;
    PromptTonePlayer player(audio);
    std::atomic<int> first{0}, second{0};
    player.playStart([&] { ++first; });
    player.playStart([&] { ++second; });
    player.playStop();
    EXPECT_TRUE(test::eventually([&] { return second.load() == 1; }));
    EXPECT_EQ(first.load(), 0);
    EXPECT_EQ(audio.tones(), (std::vector<size_t>{3307, 3307, 3307}));

    audio.setAvailable(false); // the tone cannot play: the completion still runs, at once
    int direct = 0;
    player.playStart([&] { ++direct; });
    EXPECT_TRUE(test::eventually([&] { return direct == 1; }));
}

TEST(HudWaveform, LevelMappingTable) {
    const QSizeF size(156, 30);
    struct Case {
        double level;
        std::optional<double> rightmostHalfHeight; // bar 95, shape factor s at t = 1
    };
    // The sine of a whole multiple of 2π is zero up to rounding, so s comes to about 0.72, well
    // above its 0.46 floor.
    const double s = std::max(0.72 + 0.18 * std::sin(29 * 2 * M_PI) + 0.1 * std::sin(53 * 2 * M_PI), 0.46);
    // Levels 0 and 0.08 draw no rightmost bar, so 0.08 is at or below the cut-off. The 0.54 case
    // fits the level rescaled from 0.08–1 onto 0–1, (0.54 − 0.08) / 0.92 = 0.5, then raised to
    // 0.62 before scaling the half height between 1 and 9.
    const Case cases[] = {
        {0.0, std::nullopt},
        {0.08, std::nullopt},
        {1.0, ((20 * 0.5 - 1) * 1 + 1) * s},
        {0.54, ((20 * 0.5 - 1) * std::pow(0.5, 0.62) + 1) * s},
    };
    for (const auto& c : cases) {
        // Only the newest level, the last of 36, is set, and bar 95 is the last of 96. This
        // expects the newest level to drive the rightmost bar.
        std::vector<double> levels(36, 0.0);
        levels.back() = c.level;
        const auto bars = HudWaveformView::barHalfHeights(levels, size);
        ASSERT_EQ(bars.size(), 96u);
        if (c.rightmostHalfHeight) {
            ASSERT_TRUE(bars[95]);
            EXPECT_NEAR(*bars[95], *c.rightmostHalfHeight, 1e-9);
        } else {
            EXPECT_FALSE(bars[95]);
        }
    }
    // Every bar stays inside the drawing area at full level.
    for (const auto& bar : HudWaveformView::barHalfHeights(std::vector<double>(36, 1.0), size))
        EXPECT_LE(*bar, 10.0);
    // A width of 15 or a height of 10 yields no bars at all, rather than clamped ones.
    EXPECT_TRUE(HudWaveformView::barHalfHeights(std::vector<double>(36, 1.0), QSizeF(15, 30)).empty());
    EXPECT_TRUE(HudWaveformView::barHalfHeights(std::vector<double>(36, 1.0), QSizeF(156, 10)).empty());
}

// Recording and no mode share the small panel. Each other listed mode uses the tall panel, which
// drops to a height of 95 when the second argument is true.
TEST(HudGeometry, SizesPositionsAndClamping) {
    EXPECT_EQ(hudPanelSize(HudMode::recording, false), QSize(430, 64));
    EXPECT_EQ(hudPanelSize(std::nullopt, false), QSize(430, 64));
    for (HudMode m : {HudMode::transcribing, HudMode::correcting, HudMode::completed, HudMode::error}) {
        EXPECT_EQ(hudPanelSize(m, false), QSize(560, 190));
        EXPECT_EQ(hudPanelSize(m, true), QSize(560, 95));
    }
    const QRect available(0, 32, 1920, 1048); // a top panel of 32 pixels
    // The default centre is mid-width of the available area, 960, and 28 pixels below its top: 32
    // + 28 = 60.
    EXPECT_EQ(hudDefaultTopCenter(available), QPoint(960, 60));

    struct Case {
        QPoint topCenter;
        QSize size;
        QRect want;
    };
    // Frames are centred on topCenter, so x = 960 − 430/2 = 745, and are then clamped into the
    // area. The right case gives 1920 − 560 = 1360 and the bottom case 32 + 1048 − 190 = 890. A
    // frame taller than the area keeps its top at 32 instead.
    const Case cases[] = {
        {{960, 60}, {430, 64}, {745, 60, 430, 64}},
        {{100, 60}, {560, 190}, {0, 60, 560, 190}},       // left edge
        {{1900, 60}, {560, 190}, {1360, 60, 560, 190}},   // right edge
        {{960, 1000}, {560, 190}, {680, 890, 560, 190}},  // bottom edge
        {{960, 0}, {430, 64}, {745, 32, 430, 64}},        // above the available area
        {{960, 0}, {560, 2000}, {680, 32, 560, 2000}},    // taller than the area: the top wins
    };
    for (const auto& c : cases) EXPECT_EQ(hudPanelFrame(c.topCenter, c.size, available), c.want);

    const std::vector<QRect> screens{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    // This point lies in the second screen. The next point lies in none, so the third argument, 0,
    // comes back as the fallback.
    EXPECT_EQ(hudScreenForPoint({2000, 60}, screens, -1), 1);
    EXPECT_EQ(hudScreenForPoint({5000, 60}, screens, 0), 0);

    struct OverlapCase {
        std::vector<QRect> windows;
        std::optional<int> want;
    };
    // All windows here have equal heights, so comparing overlap reduces to comparing widths. A
    // window outside every screen yields nullopt rather than a default screen.
    const OverlapCase overlaps[] = {
        {{{1800, 100, 400, 300}}, 1},                         // 120 on the left, 280 on the right
        {{{1720, 100, 400, 300}}, 0},                         // a tie goes to the first screen
        {{{QRect()}, {5000, 5000, 10, 10}, {100, 100, 10, 10}}, 0}, // empty and off-screen windows are skipped
        {{{5000, 5000, 10, 10}}, std::nullopt},
    };
    for (const auto& c : overlaps) EXPECT_EQ(largestOverlapScreen(c.windows, screens), c.want);
}

// The target application's shown windows, front to back: by process, or the window itself when the process is
// unknown; hidden windows and those of other applications do not count.
TEST(HudGeometry, TargetApplicationWindowsFromTheWindowList) {
    // Builds a WindowInfo with only the fields the filter reads; a window counts as normal unless
    // told otherwise.
    const auto window = [](std::uint32_t id, std::int32_t pid, std::optional<WindowBounds> bounds, bool normal = true) {
        WindowInfo info;
        info.id = id;
        info.processId = pid;
        info.bounds = bounds;
        info.normal = normal;
        return info;
    };
    const std::vector<WindowInfo> list{
        window(1, 200, WindowBounds{1900, 0, 300, 200}), // another application in front
        window(2, 100, std::nullopt),                    // the target's window on another desktop
        window(3, 100, WindowBounds{2000, 50, 800, 600}),
        window(4, 0, WindowBounds{10, 10, 100, 100}),
        window(5, 100, WindowBounds{0, 0, 640, 480}, false),
        window(6, 100, WindowBounds{100, 100, 640, 480}),
    };
    WindowInfo target = window(6, 100, std::nullopt);
    // Process 100 owns windows 2, 3, 5 and 6. Window 2 has no bounds and window 5 is not normal,
    // so 3 and 6 remain, in list order.
    EXPECT_EQ(targetApplicationWindowBounds(target, list), (std::vector<QRect>{{2000, 50, 800, 600}, {100, 100, 640, 480}}));
    const std::vector<QRect> screens{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    // Window 3 lies wholly on screen 1 with 800×600 = 480000 pixels, against window 6's 640×480 =
    // 307200 on screen 0, so screen 1 wins.
    EXPECT_EQ(largestOverlapScreen(targetApplicationWindowBounds(target, list), screens), 1);
    // Process id 0 counts as unknown, so only the window carrying the target's own id, 4, is
    // returned.
    target = window(4, 0, std::nullopt);
    EXPECT_EQ(targetApplicationWindowBounds(target, list), std::vector<QRect>{QRect(10, 10, 100, 100)});
    // A process with no window in the list gives an empty result.
    target = window(9, 300, std::nullopt);
    EXPECT_TRUE(targetApplicationWindowBounds(target, list).empty());
}

} // namespace
} // namespace quillora

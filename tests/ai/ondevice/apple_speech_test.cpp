/*
 * Tests AppleSpeechAnalyzerTranscriber with a FakeSpeechAnalyzer runtime, a FakeSleeper and
 * temporary scratch and archive folders, along with the functions that build and preselect the
 * locale picker. Each transcriber is built from the fake's current settings, so a test first sets
 * the resolvable locales, the installed locales and the sequence of asset statuses. It then checks
 * the chosen locale, the readiness line, the install-and-poll sequence with its sleeps, the
 * archived JSON, and that the scratch folder is left empty. The last test uses
 * AppleSpeechAnalyzerRuntime::system(), which reports on-device speech unavailable, and follows
 * that message through OpenAiClients for transcription and for correction.
 */
#include "ai/clients/curl_http2_uploader.h"
#include "ai/clients/open_ai_clients.h"
#include "ai/clients/request_executor.h"
#include "ai/ondevice/apple_speech_analyzer_transcriber.h"
#include "ai/ondevice/fake_speech_runtime.h"
#include "ai/ondevice/on_device_client_hooks.h"
#include "ai/tools/disabled_tool_host.h"
#include "credentials/core/quillora_error.h"
#include "support/fake_sleeper.h"
#include "support/temp_dir.h"
#include "util/atomic_file.h"

#include "../clients/client_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quillora {
namespace {

using Status = AppleSpeechAnalyzerAssetStatus;
using json = nlohmann::json;
using std::chrono::milliseconds;

const std::string kWav = "RIFF-wav-bytes";

class AppleSpeechTest : public ::testing::Test {
protected:
    // The id generator always returns "UUID-1", which makes the scratch folder name predictable;
    // os and hardware set what the fake runtime reports about the system and the device.
    AppleSpeechAnalyzerTranscriber transcriber(bool os = true, bool hardware = true) {
        return AppleSpeechAnalyzerTranscriber(fake_.runtime(os, hardware),
                                              {scratch_.path(), &sleeper_, [] { return std::string("UUID-1"); }});
    }
    // Returns the QuilloraError message, or "<no failure>" when run returns normally, so a missing
    // error shows up as a mismatch; other exception types propagate.
    std::string failure(const std::function<void()>& run) {
        try {
            run();
        } catch (const QuilloraError& e) {
            return e.message();
        }
        return "<no failure>";
    }
    json archived(const char* name) const { return json::parse(readFile(archive_.path() / name)); }
    bool scratchEmpty() const { return std::filesystem::is_empty(scratch_.path()); }

    test::FakeSpeechAnalyzer fake_;
    test::TempDir scratch_;
    test::TempDir archive_;
    test::FakeSleeper sleeper_;
    std::optional<RecordingArchiveSession> session_{RecordingArchiveSession{archive_.path(), true}};
};

TEST_F(AppleSpeechTest, MapsTheConfiguredLanguageToALocale) {
    struct Case {
        const char* language;
        const char* current;
        const char* want;
    };
    // Blank, "AUTO" and "自動偵測" take the current locale. A bare Chinese request uses the current
    // locale when that is Chinese, with hyphens turned into underscores, and zh_TW otherwise. An
    // explicit identifier such as "ja-JP" is only trimmed.
    const std::vector<Case> cases = {
        {"  ", "en_US", "en_US"},          {"AUTO", "en_US", "en_US"},       {"自動偵測", "ja_JP", "ja_JP"},
        {"Chinese", "zh-Hant_TW", "zh_Hant_TW"}, {"zh", "en_US", "zh_TW"}, {"Mandarin Chinese", "zh_CN", "zh_CN"},
        {"ja-JP", "en_US", "ja-JP"},       {"fr_FR\n", "en_US", "fr_FR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        fake_.current = c.current;
        EXPECT_EQ(transcriber().requestedLocaleIdentifier(c.language), c.want);
    }
    // Installed lookups ignore case and treat "-" and "_" alike, so "ZH_tw" matches "zh-TW"; a
    // blank query matches nothing.
    fake_.installed = {"ZH_tw"};
    auto t = transcriber();
    EXPECT_TRUE(t.installedLocalesContain("zh-TW"));
    EXPECT_FALSE(t.installedLocalesContain(" "));
}

TEST_F(AppleSpeechTest, PickerListsAndPreselects) {
    const std::vector<std::string> ids = {" zh-TW", "zh_TW", "", "en-US"};
    // The picker trims each identifier, turns hyphens into underscores, drops blanks and
    // duplicates, and sorts the result.
    EXPECT_EQ(appleSpeechLocaleIdentifiersForPicker(ids), (std::vector<std::string>{"en_US", "zh_TW"}));
    // The first argument is chosen when it is in the list, otherwise the third, otherwise the
    // first picker entry; an empty list gives no choice at all.
    EXPECT_EQ(preferredAppleSpeechLocaleIdentifier("en-GB", ids, "zh-TW"), "zh_TW");
    EXPECT_EQ(preferredAppleSpeechLocaleIdentifier("en-US", ids, "zh-TW"), "en_US");
    EXPECT_EQ(preferredAppleSpeechLocaleIdentifier("fr", ids, "de"), "en_US");
    EXPECT_EQ(preferredAppleSpeechLocaleIdentifier("en-US", {}, "zh-TW"), std::nullopt);
}

TEST_F(AppleSpeechTest, ReadinessAndItsStatusLine) {
    fake_.resolvable = {"zh-TW"};
    fake_.statuses = {Status::supported};
    struct Case {
        const char* name;
        bool os, hardware;
        const char* language;
        std::vector<std::string> installed;
        const char* text;
        bool available;
    };
    // The line reports engine, hardware, locale and model in turn, and a later check runs only
    // when the earlier ones passed. The installed-locale list marks the model installed even
    // though the asset status says only supported.
    const std::vector<Case> cases = {
        {"old system", false, false, "zh-TW", {}, "引擎：需要 macOS 26 以上；硬體：未檢查；語系模型：未檢查", false},
        {"no hardware", true, false, "zh-TW", {}, "引擎：系統支援；硬體：不支援 SpeechTranscriber；語系模型：未檢查",
         false},
        {"unresolvable", true, true, "xx", {}, "引擎：可用；硬體：可用；語系：xx 不支援；語系模型：無", false},
        {"not installed", true, true, "zh-TW", {}, "引擎：可用；硬體：可用；語系：zh-TW；語系模型：尚未安裝", false},
        {"installed list wins", true, true, "zh-TW", {"zh_tw"}, "引擎：可用；硬體：可用；語系：zh-TW；語系模型：已安裝",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.installed = c.installed;
        const int queries = fake_.statusQueries;
        const auto r = transcriber(c.os, c.hardware).readiness(c.language);
        EXPECT_EQ(r.displayText(), c.text);
        EXPECT_EQ(r.isAvailable(), c.available);
        // Without hardware support, the asset status is never queried.
        if (!c.hardware) {
            EXPECT_EQ(fake_.statusQueries, queries);
        }
    }
}

TEST_F(AppleSpeechTest, SupportedModelIsInstalledPolledAndTranscribed) {
    fake_.resolvable = {"zh-TW"};
    // Statuses are handed out in order: supported triggers one install, then polling sees two
    // downloading states before installed, four queries in all.
    fake_.statuses = {Status::supported, Status::downloading, Status::downloading, Status::installed};
    fake_.transcript = " 你好 ";
    // The transcript is returned untrimmed.
    EXPECT_EQ(transcriber().transcribe(kWav, "audio.wav", "zh-TW", session_, {}), " 你好 ");
    EXPECT_EQ(fake_.installs, 1);
    EXPECT_EQ(fake_.statusQueries, 4);
    // The pause grows between polls: 100 ms after the first downloading state, 250 ms after the
    // second.
    EXPECT_EQ(sleeper_.sleeps(), (std::vector<milliseconds>{milliseconds(100), milliseconds(250)}));

    EXPECT_EQ(archived("transcription_request.json"),
              (json{{"engine", "AppleSpeechAnalyzer"}, {"processing", "on_device"}, {"fileName", "audio.wav"},
                    {"wavBytes", kWav.size()}, {"requestedLocale", "zh-TW"}, {"resolvedLocale", "zh-TW"},
                    {"initialAssetStatus", "supported"}}));
    EXPECT_EQ(archived("transcription_local.json")["assetStatus"], "installed");
    EXPECT_EQ(archived("transcription_response_body.json")["text"], " 你好 ");

    ASSERT_EQ(fake_.analysedFiles.size(), 1u);
    // The WAV goes into a per-run folder named from the id and created with owner-only
    // permissions, and that folder is removed after the analysis.
    EXPECT_EQ(fake_.analysedFiles[0], scratch_.path() / "quillora-apple-speech-UUID-1" / "audio.wav");
    EXPECT_EQ(fake_.folderModes[0] & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    EXPECT_TRUE(scratchEmpty());
}

TEST_F(AppleSpeechTest, AssetFailuresGiveWayToAnyText) {
    fake_.resolvable = {"zh-TW"};
    struct Case {
        const char* name;
        std::deque<Status> statuses;
        std::string installFailure;
        std::string transcript;
        std::string want; // the message, or the text when it starts with "="
        std::size_t sleeps;
    };
    // A failed install still lets a non-blank transcript through, archived with asset status
    // supported; with a blank transcript, the install error is thrown instead. A state that stays
    // downloading gives up after eight sleeps and ten status queries, one before polling and nine
    // during it. An installed model returns even a blank transcript.
    const std::vector<Case> cases = {
        {"download fails, text", {Status::supported}, "boom", "hi", "=hi", 0},
        {"download fails, blank", {Status::supported}, "boom", " \n", "Apple 內建轉錄語系模型下載或安裝失敗：boom", 0},
        {"never finishes", {Status::downloading}, "", "", "Apple 內建轉錄語系模型尚未完成安裝，目前狀態：下載中。", 8},
        {"unsupported model", {Status::unsupported}, "", "", "Apple 內建轉錄不支援語系「zh-TW」的模型資產。", 0},
        {"installed, blank text", {Status::installed}, "", "  ", "=  ", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.statuses = c.statuses;
        fake_.installFailure = c.installFailure;
        fake_.transcript = c.transcript;
        fake_.statusQueries = 0;
        test::FakeSleeper sleeper;
        // Each case gets its own sleeper, so the sleep counts checked below belong to that case
        // alone.
        AppleSpeechAnalyzerTranscriber t(fake_.runtime(), {scratch_.path(), &sleeper, {}});
        std::string got;
        try {
            got = "=" + t.transcribe(kWav, "a.wav", "zh-TW", session_, {});
        } catch (const QuilloraError& e) {
            got = e.message();
        }
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(sleeper.sleeps().size(), c.sleeps);
        if (c.sleeps == 8) {
            EXPECT_EQ(fake_.statusQueries, 1 + 9);
        }
        if (c.want == "=hi") {
            EXPECT_EQ(archived("transcription_local.json")["assetStatus"], "supported");
        }
        EXPECT_TRUE(scratchEmpty());
    }
}

TEST_F(AppleSpeechTest, CancellingDuringThePollingStopsBeforeAnyScratchFolder) {
    fake_.resolvable = {"zh-TW"};
    fake_.statuses = {Status::supported, Status::downloading};
    // blockOn keeps the run inside the second pause while the thread below, after seeing two
    // recorded sleeps, requests the stop.
    sleeper_.blockOn(milliseconds(250));
    std::stop_source stop;
    std::jthread canceller([&] {
        while (sleeper_.sleeps().size() < 2)
            std::this_thread::sleep_for(milliseconds(1));
        stop.request_stop();
    });
    // Cancellation during polling throws CancellationError after the request has been archived,
    // but before any scratch folder is made or any file analysed.
    EXPECT_THROW(transcriber().transcribe(kWav, "a.wav", "zh-TW", session_, stop.get_token()), CancellationError);
    EXPECT_TRUE(std::filesystem::exists(archive_.path() / "transcription_request.json"));
    EXPECT_TRUE(fake_.analysedFiles.empty());
    EXPECT_TRUE(scratchEmpty());
}

TEST_F(AppleSpeechTest, LocalAssistNeverInstallsAndRemovesItsScratchFolder) {
    fake_.resolvable = {"en-US"};
    fake_.statuses = {Status::supported};
    auto t = transcriber();
    // Local assist consults only the installed-locale list: it never queries status or installs,
    // and a locale missing from the list fails at once.
    EXPECT_EQ(failure([&] { t.transcribeForLocalAssist(kWav, "en-US", {}); }),
              "Apple 內建轉錄的語系模型「en-US」尚未安裝。");
    fake_.installed = {"en_US"};
    EXPECT_EQ(t.transcribeForLocalAssist(kWav, "en-US", {}), "hello");
    // Its scratch folder carries "assist" in the name and, like the others, is removed even when
    // the analysis fails.
    EXPECT_EQ(fake_.analysedFiles.back().parent_path().filename(), "quillora-apple-speech-assist-UUID-1");
    EXPECT_EQ(fake_.installs, 0);
    EXPECT_EQ(fake_.statusQueries, 0);
    // An empty WAV is rejected with its own message, and an analyzer failure is passed through
    // with the analyzer's message.
    EXPECT_EQ(failure([&] { t.transcribeForLocalAssist("", "en-US", {}); }), "Apple 內建轉錄收到空白 WAV 音訊。");
    fake_.analyzeFailure = "analyzer broke";
    EXPECT_EQ(failure([&] { t.transcribeForLocalAssist(kWav, "en-US", {}); }), "analyzer broke");
    EXPECT_TRUE(scratchEmpty());
}

TEST_F(AppleSpeechTest, ModelInstallationFromThePreferences) {
    fake_.resolvable = {"zh-TW"};
    // The fractions reported during installation reach the callback in order.
    fake_.installProgress = {0.5, 1.0};
    std::vector<double> progress;
    fake_.statuses = {Status::supported, Status::installed};
    auto r = transcriber().ensureModelInstalled("zh-TW", [&](double f) { progress.push_back(f); });
    EXPECT_EQ(r.assetStatus, Status::installed);
    EXPECT_EQ(progress, (std::vector<double>{0.5, 1.0}));

    progress.clear();
    // An unsupported model comes back through the returned status, with no install and no progress
    // reported.
    fake_.statuses = {Status::unsupported};
    r = transcriber().ensureModelInstalled("zh-TW", [&](double f) { progress.push_back(f); });
    EXPECT_EQ(r.assetStatus, Status::unsupported);
    EXPECT_TRUE(progress.empty());

    fake_.statuses = {Status::supported};
    // An install failure is not thrown here; the status stays supported, and the count of two
    // installs includes the first call.
    fake_.installFailure = "no network";
    r = transcriber().ensureModelInstalled("zh-TW", {});
    EXPECT_EQ(r.assetStatus, Status::supported);
    EXPECT_EQ(fake_.installs, 2);
}

TEST(LinuxSpeechRuntime, EveryEntryPointReportsOnDeviceSpeechUnavailable) {
    test::TempDir scratch;
    auto transcriber = std::make_shared<AppleSpeechAnalyzerTranscriber>(AppleSpeechAnalyzerRuntime::system(),
                                                                        AppleSpeechAnalyzerTranscriber::Options{
                                                                            scratch.path(), nullptr, {}});
    const auto message = [](const std::function<void()>& run) {
        try {
            run();
        } catch (const QuilloraError& e) {
            return e.message();
        }
        return std::string("<no failure>");
    };
    EXPECT_EQ(message([&] { transcriber->transcribe(kWav, "a.wav", "zh-TW", std::nullopt, {}); }),
              "Apple 內建轉錄需要 macOS 26 以上。");
    // Local assist reports a device-level message, which differs from the system-version message
    // of the other entry points.
    EXPECT_EQ(message([&] { transcriber->transcribeForLocalAssist(kWav, "zh-TW", {}); }),
              "這部 Mac 無法使用 Apple 內建轉錄。");
    const auto readiness = transcriber->ensureModelInstalled("zh-TW", {});
    EXPECT_FALSE(readiness.isAvailable());
    EXPECT_EQ(readiness.displayText(), "引擎：需要 macOS 26 以上；硬體：未檢查；語系模型：未檢查");
    EXPECT_TRUE(transcriber->runtime().supportedLocaleIdentifiers().empty());
    EXPECT_EQ(message([&] { transcriber->runtime().installAssets("zh-TW", [](double) {}, {}); }),
              "Apple 內建轉錄需要 macOS 26 以上。");

    // A dictation set to on-device transcription fails with the same text through the cloud client.
    test::TestLog log;
    HttpClient http;
    CurlHttp2Uploader curl;
    test::FakeSleeper sleeper;
    test::ManualClock clock;
    RequestExecutor requests(http, curl, sleeper, clock);
    OpenAiClientsOptions options;
    options.appleTranscriber = onDeviceTranscriberFor(transcriber);
    AppleFoundationRuntimeRegistry registry;
    // The correction hook is bound to registry and reads it at call time, so an override set after
    // the clients are built still takes effect.
    options.onDeviceCorrection = onDevicePromptCorrectionFor(registry);
    OpenAiClients clients(requests, http, log.logger(), std::move(options));
    AppConfig config;
    // With this engine, transcription is routed to the on-device transcriber and fails before
    // anything is written to the archive or scratch folder.
    config.transcription.engine = TranscriptionEngine::appleSpeechAnalyzer;
    test::TempDir archive;
    EXPECT_EQ(message([&] {
                  clients.transcribe(config, kWav, "audio.wav", RecordingArchiveSession{archive.path(), true}, {});
              }),
              "Apple 內建轉錄需要 macOS 26 以上。");
    EXPECT_TRUE(std::filesystem::is_empty(archive.path()));
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));

    // So does a correction whose prompt names the on-device model, before anything is archived.
    PromptCorrectionInput input;
    // This apiBase selects on-device correction, which fails with the model's system requirement
    // before anything is archived.
    input.config.aiPrompt.apiBase = "apple-foundation://on-device";
    input.transcription = "hello";
    input.archive = RecordingArchiveSession{archive.path(), true};
    DisabledToolHost host;
    EXPECT_EQ(message([&] { clients.correct(input, host, {}); }), "Apple Foundation 模型需要 macOS 26 以上版本。");
    EXPECT_EQ(message([] { AppleFoundationModelRuntime::system().generate("i", "p", 0.2, false, {}, {}); }),
              "Apple Foundation 模型需要 macOS 26 以上版本。");

    // A runtime that names no reason gives the general text; an installed override is what callers see.
    AppleFoundationModelRuntime silent = AppleFoundationModelRuntime::system();
    // When no reason is given, callers get the general unavailability message.
    silent.unavailabilityReason = [] { return std::optional<std::string>(); };
    registry.setOverride(silent);
    EXPECT_EQ(message([&] { clients.correct(input, host, {}); }), "Apple Foundation 模型目前不可用。");
    EXPECT_TRUE(std::filesystem::is_empty(archive.path()));
}

} // namespace
} // namespace quillora

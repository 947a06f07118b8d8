/*
 * Transcribes WAV audio with the on-device speech runtime and keeps the locale's model installed.
 * The requested language is mapped to a locale identifier, the runtime resolves it, and its asset
 * status is read; a pending status counts as installed once the locale shows in the installed
 * list. A transcription installs a missing model first, but holds any install failure until the
 * analysis has run, and raises it only if the analysis fails or returns blank text. The audio is
 * written to a scratch folder that is removed on every exit, and best-effort archive files record
 * the request and the result.
 */
#include "ai/ondevice/apple_speech_analyzer_transcriber.h"

#include "credentials/core/quillora_error.h"
#include "util/atomic_file.h"
#include "util/json_writer.h"
#include "util/text.h"

#include <cerrno>
#include <exception>
#include <system_error>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace quillora {

namespace {

using Status = AppleSpeechAnalyzerAssetStatus;

constexpr const char* kEmptyWav = "Apple 內建轉錄收到空白 WAV 音訊。";

// Supported (shown as not yet installed) and downloading are the states that an install or a wait
// can still change.
bool pending(Status status) { return status == Status::supported || status == Status::downloading; }

// The comparison key for locales: trimmed, "-" as "_", ASCII lowercase, so "en-US" and "en_us"
// compare equal.
std::string normalisedLocale(std::string_view identifier) {
    return toLowerAscii(replaceAll(trimmed(identifier), "-", "_"));
}

// Archive files are best effort and silent: a failed write never fails the transcription.
void writeArchiveFile(const std::optional<RecordingArchiveSession>& archive, std::string_view name,
                      const nlohmann::json& object) {
    if (!archive)
        return;
    try {
        // Pretty-printed JSON is written in place into the archive folder; any exception is
        // swallowed.
        writeFileInPlace(archive->path / std::string(name), toJsonText(object, kPrettyJson));
    } catch (...) {
    }
}

// Removes the scratch folder with everything in it on every exit; a failed removal is ignored.
struct ScratchFolder {
    std::filesystem::path path;
    ~ScratchFolder() {
        // remove_all with an error_code reports failure instead of throwing, so the destructor
        // never throws.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

class RealSleeperHolder {
public:
    // One RealSleeper is shared by every transcriber whose options name no sleeper; it is created
    // on first use.
    static Sleeper& instance() {
        static RealSleeper sleeper;
        return sleeper;
    }
};

} // namespace

// Fills the defaults the rest of the class relies on: the system temporary directory, the shared
// real sleeper and makeUuid. A value the caller gave is kept.
AppleSpeechAnalyzerTranscriber::AppleSpeechAnalyzerTranscriber(AppleSpeechAnalyzerRuntime runtime, Options options)
    : runtime_(std::move(runtime)), options_(std::move(options)) {
    if (options_.temporaryDirectory.empty())
        options_.temporaryDirectory = std::filesystem::temp_directory_path();
    if (!options_.sleeper)
        options_.sleeper = &RealSleeperHolder::instance();
    if (!options_.uuid)
        options_.uuid = makeUuid;
}

std::string AppleSpeechAnalyzerTranscriber::requestedLocaleIdentifier(std::string_view language) const {
    const std::string value = trimmed(language);
    if (value.empty())
        return runtime_.currentLocaleIdentifier();
    const std::string lower = toLowerAscii(value);
    // Blank input, "auto" in any ASCII case, or the exact auto-detect label all use the runtime's
    // current locale.
    if (lower == "auto" || value == "自動偵測")
        return runtime_.currentLocaleIdentifier();
    // Generic names for Chinese keep the current locale when it is already Chinese (current
    // "zh-HK" gives "zh_HK"); otherwise "zh_TW". Any other value passes through trimmed, with its
    // case kept.
    if (lower == "zh" || lower == "chinese" || lower == "mandarin" || lower == "mandarin chinese") {
        const std::string current = replaceAll(trimmed(runtime_.currentLocaleIdentifier()), "-", "_");
        return toLowerAscii(current).starts_with("zh_") ? current : "zh_TW";
    }
    return value;
}

bool AppleSpeechAnalyzerTranscriber::installedContains(const std::string& identifier) const {
    const std::string wanted = normalisedLocale(identifier);
    // An empty key matches nothing, so a blank identifier is never counted as installed.
    if (wanted.empty())
        return false;
    for (const auto& installed : runtime_.installedLocaleIdentifiers())
        if (normalisedLocale(installed) == wanted)
            return true;
    return false;
}

bool AppleSpeechAnalyzerTranscriber::installedLocalesContain(const std::string& identifier) {
    return installedContains(identifier);
}

Status AppleSpeechAnalyzerTranscriber::effectiveStatus(const std::string& identifier) const {
    const Status status = runtime_.assetStatus(identifier);
    // Unsupported and installed statuses are returned as the runtime reports them; only a pending
    // status can be raised to installed by the installed list.
    return pending(status) && installedContains(identifier) ? Status::installed : status;
}

AppleSpeechAnalyzerReadiness AppleSpeechAnalyzerTranscriber::readiness(std::string_view language) const {
    AppleSpeechAnalyzerReadiness result;
    result.requestedLocaleIdentifier = requestedLocaleIdentifier(language);
    // Without system or hardware support, only the system flag is copied and the locale and asset
    // stay unset, so displayText stops at the first failed check.
    if (!runtime_.operatingSystemSupported || !runtime_.hardwareAvailable) {
        result.operatingSystemSupported = runtime_.operatingSystemSupported;
        return result;
    }
    result.operatingSystemSupported = result.hardwareAvailable = true;
    result.resolvedLocaleIdentifier = runtime_.resolveLocaleIdentifier(result.requestedLocaleIdentifier);
    // An unresolved locale leaves assetStatus empty.
    if (result.resolvedLocaleIdentifier)
        result.assetStatus = effectiveStatus(*result.resolvedLocaleIdentifier);
    return result;
}

Status AppleSpeechAnalyzerTranscriber::waitForInstalledAssetStatus(const std::string& identifier,
                                                                   const std::stop_token& stop) const {
    Status status = runtime_.assetStatus(identifier);
    if (pending(status) && installedContains(identifier))
        return Status::installed;
    // Before each poll it sleeps for the next entry of appleSpeechAssetStatusRetryDelays, until
    // the status leaves pending or the installed list shows the locale. After the last delay it
    // returns whatever status it has, which may still be pending.
    for (const auto delay : appleSpeechAssetStatusRetryDelays) {
        if (!pending(status))
            break;
        // A sleep cut short by the stop token ends the wait with CancellationError.
        if (!options_.sleeper->sleep(delay, stop))
            throw CancellationError();
        throwIfStopped(stop);
        status = runtime_.assetStatus(identifier);
        if (pending(status) && installedContains(identifier))
            return Status::installed;
    }
    return status;
}

Status AppleSpeechAnalyzerTranscriber::ensureAssets(const std::string& identifier, Status initial,
                                                    const std::stop_token& stop) const {
    // Unsupported fails before any download; installed needs no work.
    if (initial == Status::unsupported)
        throw QuilloraError("Apple 內建轉錄不支援語系「" + identifier + "」的模型資產。");
    if (initial == Status::installed)
        return Status::installed;
    try {
        // Progress is discarded here; a transcription only needs the final state.
        runtime_.installAssets(identifier, [](double) {}, stop);
    } catch (const CancellationError&) {
        // Cancellation passes through as itself. Any other std::exception is rewrapped with the
        // install-failure message and its own text.
        throw CancellationError();
    } catch (const std::exception& error) {
        throw QuilloraError(std::string("Apple 內建轉錄語系模型下載或安裝失敗：") + error.what());
    }
    throwIfStopped(stop);
    // A return from installAssets is not taken as installed: the status is polled, and a status
    // still pending after the wait fails with its status word.
    const Status status = waitForInstalledAssetStatus(identifier, stop);
    if (status != Status::installed)
        throw QuilloraError("Apple 內建轉錄語系模型尚未完成安裝，目前狀態：" + std::string(statusWord(status)) + "。");
    return status;
}

AppleSpeechAnalyzerReadiness AppleSpeechAnalyzerTranscriber::ensureModelInstalled(
    std::string_view language, const std::function<void(double)>& onProgress, std::stop_token stop) const {
    AppleSpeechAnalyzerReadiness result = readiness(language);
    // Only a resolved locale with a pending status triggers an install. Unsupported, installed or
    // unresolved locales return the readiness as computed.
    if (!result.resolvedLocaleIdentifier || !result.assetStatus || !pending(*result.assetStatus))
        return result;
    const std::string& resolved = *result.resolvedLocaleIdentifier;
    try {
        // A missing progress callback is replaced by one that ignores the fractions.
        runtime_.installAssets(resolved, onProgress ? onProgress : [](double) {}, stop);
        result.assetStatus = waitForInstalledAssetStatus(resolved, stop);
    } catch (...) {
        // The preferences only want to know where the model stands now.
        try {
            // On any install failure the status is read again; if that read throws too, the status
            // from readiness stays.
            result.assetStatus = effectiveStatus(resolved);
        } catch (...) {
        }
    }
    return result;
}

std::filesystem::path AppleSpeechAnalyzerTranscriber::makeScratchFolder(std::string_view prefix) const {
    // The folder name is the prefix followed by a fresh UUID, placed under the temporary
    // directory.
    const auto folder = options_.temporaryDirectory / (std::string(prefix) + options_.uuid());
    // Owner-only from the start, and never creating missing parents.
    if (::mkdir(folder.c_str(), 0700) != 0)
        throw std::filesystem::filesystem_error("cannot create folder", folder,
                                                std::error_code(errno, std::generic_category()));
    return folder;
}

std::string AppleSpeechAnalyzerTranscriber::transcribe(std::string_view wav, std::string_view fileName,
                                                       std::string_view language,
                                                       const std::optional<RecordingArchiveSession>& archive,
                                                       std::stop_token stop) const {
    throwIfStopped(stop);
    // The cheap checks run first, in this order: stop, empty audio, system, hardware, locale
    // resolution. None of them writes an archive file.
    if (wav.empty())
        throw QuilloraError(kEmptyWav);
    if (!runtime_.operatingSystemSupported)
        throw QuilloraError("Apple 內建轉錄需要 macOS 26 以上。");
    if (!runtime_.hardwareAvailable)
        throw QuilloraError("這部 Mac 不支援 Apple SpeechTranscriber，無法使用 Apple 內建轉錄。");
    const std::string requested = requestedLocaleIdentifier(language);
    const auto resolvedLocale = runtime_.resolveLocaleIdentifier(requested);
    if (!resolvedLocale)
        throw QuilloraError("Apple 內建轉錄不支援語系「" + requested +
                            "」。請在偏好設定指定 SpeechTranscriber 支援的語系。");
    const std::string resolved = *resolvedLocale;
    throwIfStopped(stop);
    // The status before any install; this is what the request archive records.
    const Status initial = effectiveStatus(resolved);
    const auto wavBytes = static_cast<std::int64_t>(wav.size());
    writeArchiveFile(archive, "transcription_request.json",
                     {{"engine", "AppleSpeechAnalyzer"},
                      {"processing", "on_device"},
                      {"fileName", std::string(fileName)},
                      {"wavBytes", wavBytes},
                      {"requestedLocale", requested},
                      {"resolvedLocale", resolved},
                      {"initialAssetStatus", rawValue(initial)}});

    Status status = initial;
    std::exception_ptr assetError;
    // An asset failure other than cancellation is held, not thrown. Analysis still runs, and the
    // held error surfaces only if analysis fails or returns blank text; a failed download followed
    // by non-blank text returns that text.
    try {
        status = ensureAssets(resolved, initial, stop);
    } catch (const CancellationError&) {
        throw CancellationError();
    } catch (...) {
        assetError = std::current_exception();
    }

    throwIfStopped(stop);
    // Declared before the folder exists, so its destructor removes the folder on every later exit,
    // including a failed write or a failed analysis.
    ScratchFolder scratch;
    try {
        scratch.path = makeScratchFolder("quillora-apple-speech-");
    } catch (const std::exception& error) {
        throw QuilloraError(std::string("Apple 內建轉錄無法建立權限受限的暫存目錄：") + error.what());
    }
    const auto audio = scratch.path / "audio.wav";
    try {
        writeFileAtomically(audio, wav);
    } catch (const std::exception& error) {
        throw QuilloraError(std::string("Apple 內建轉錄無法寫入暫存 WAV 音訊：") + error.what());
    }

    std::string text;
    try {
        text = runtime_.analyzeAudioFile(audio, resolved, stop);
    } catch (const CancellationError&) {
        throw CancellationError();
    } catch (const std::exception& error) {
        // When analysis fails after an asset failure, the asset error is rethrown instead of the
        // analysis error.
        if (assetError)
            std::rethrow_exception(assetError);
        throw QuilloraError(std::string("Apple 內建轉錄分析失敗：") + error.what());
    }
    throwIfStopped(stop);
    // Blank text after an asset failure reports the asset failure. Blank text with no asset
    // failure is returned as it is.
    if (assetError && trimmed(text).empty())
        std::rethrow_exception(assetError);

    // The result files are written only on success. The returned text is the raw analysis output,
    // not trimmed.
    writeArchiveFile(archive, "transcription_local.json",
                     {{"engine", "AppleSpeechAnalyzer"},
                      {"processing", "on_device"},
                      {"requestedLocale", requested},
                      {"resolvedLocale", resolved},
                      {"assetStatus", rawValue(status)},
                      {"wavBytes", wavBytes}});
    writeArchiveFile(archive, "transcription_response_body.json",
                     {{"engine", "AppleSpeechAnalyzer"}, {"processing", "on_device"}, {"text", text}});
    return text;
}

// A lighter path that never installs. It requires the resolved locale to appear in the installed
// list, writes no archive files, and lets scratch-folder, write and analysis errors propagate
// without rewrapping.
std::string AppleSpeechAnalyzerTranscriber::transcribeForLocalAssist(std::string_view wav,
                                                                     const std::string& language,
                                                                     std::stop_token stop) {
    throwIfStopped(stop);
    if (wav.empty())
        throw QuilloraError(kEmptyWav);
    if (!runtime_.operatingSystemSupported || !runtime_.hardwareAvailable)
        throw QuilloraError("這部 Mac 無法使用 Apple 內建轉錄。");
    const std::string requested = requestedLocaleIdentifier(language);
    const auto resolved = runtime_.resolveLocaleIdentifier(requested);
    if (!resolved || !installedContains(*resolved))
        throw QuilloraError("Apple 內建轉錄的語系模型「" + requested + "」尚未安裝。");
    throwIfStopped(stop);
    ScratchFolder scratch;
    scratch.path = makeScratchFolder("quillora-apple-speech-assist-");
    const auto audio = scratch.path / "audio.wav";
    writeFileAtomically(audio, wav);
    return runtime_.analyzeAudioFile(audio, *resolved, stop);
}

} // namespace quillora

/*
 * Decodes settings JSON into AppConfig and its section records, and encodes them back into JSON.
 * An ObjectReader wraps one JSON object plus the dotted path that leads to it. Each decodeInto
 * overload reads one section's keys into a record that starts at its defaults, and readSection
 * nests a reader for each sub-object, so every SettingsDecodeError names a path such as
 * Transcription.Realtime.Languages[2]. Absent and null keys keep defaults, wrong types throw, and
 * a few fields are repaired or normalised while decoding. The encoders write every field except
 * the memory-only keys, and appConfigJsonText renders the whole model as text.
 */
#include "config/app_config_json.h"

#include "config/settings_decode_error.h"
#include "credentials/core/model_rules.h"
#include "update/core/update_manifest_url.h"
#include "util/json_writer.h"
#include "util/text.h"

#include <cmath>
#include <limits>

namespace quillora {

namespace {

using Json = nlohmann::json;
using Kind = SettingsDecodeError::Kind;

// Words a JSON value's type for error text; all three numeric storage kinds read as "a number",
// and any other kind, such as binary, falls to the default.
std::string kindName(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "an array";
    case Json::value_t::string: return "a string";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "a number";
    default: return "an unsupported value";
    }
}

[[noreturn]] void typeMismatch(const std::string& path, std::string_view expected, const Json& found) {
    throw SettingsDecodeError(Kind::typeMismatch, path, "expected " + std::string(expected) + ", found " + kindName(found));
}

// Reads the keys of one JSON object; every key that is absent or null leaves the field at its default.
class ObjectReader {
public:
    // Rejects a non-object at once, so a section given as an array or string fails under the
    // section's own path. object_ is held by reference, so the reader must not outlive the JSON it
    // reads.
    ObjectReader(const Json& object, std::string path) : object_(object), path_(std::move(path)) {
        if (!object_.is_object()) typeMismatch(path_, "an object", object_);
    }

    // An empty path marks the document root, so top-level keys carry no leading dot: "OpenAI" at
    // the root, "Transcription.Realtime" one level down.
    std::string pathOf(std::string_view key) const {
        return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
    }

    // The key's value, or nullptr when the key is absent or null.
    const Json* find(std::string_view key) const {
        const auto it = object_.find(key);
        // Null is treated exactly like absence, so "Model": null keeps the field's current value
        // instead of failing a type check.
        if (it == object_.end() || it->is_null()) return nullptr;
        return &*it;
    }

    void read(std::string_view key, std::string& out) const {
        if (const Json* value = find(key)) out = stringValue(*value, pathOf(key));
    }

    void read(std::string_view key, bool& out) const {
        if (const Json* value = find(key)) {
            // Only a JSON boolean is accepted; the string "true" and the number 1 are both type
            // mismatches.
            if (!value->is_boolean()) typeMismatch(pathOf(key), "a boolean", *value);
            out = value->get<bool>();
        }
    }

    void read(std::string_view key, std::int64_t& out) const {
        if (const Json* value = find(key)) out = integerValue(*value, pathOf(key));
    }

    void read(std::string_view key, double& out) const {
        if (const Json* value = find(key)) {
            // Any JSON number is accepted, integers included, so 1 reads as 1.0.
            if (!value->is_number()) typeMismatch(pathOf(key), "a number", *value);
            out = value->get<double>();
        }
    }

    void read(std::string_view key, std::vector<std::string>& out) const {
        const Json* value = find(key);
        if (value == nullptr) return;
        const std::string path = pathOf(key);
        if (!value->is_array()) typeMismatch(path, "an array of strings", *value);
        // Items are collected into a local vector, so a bad element leaves out untouched; an empty
        // array does replace the default with an empty list.
        std::vector<std::string> items;
        items.reserve(value->size());
        for (std::size_t i = 0; i < value->size(); ++i) {
            // Each element is checked on its own and its error path carries the index, for example
            // Transcription.Realtime.Keywords[1] for the second element.
            items.push_back(stringValue((*value)[i], path + "[" + std::to_string(i) + "]"));
        }
        out = std::move(items);
    }

    template <typename Enum, typename FromRaw>
    void readEnum(std::string_view key, Enum& out, std::string_view typeName, FromRaw fromRaw) const {
        const Json* value = find(key);
        if (value == nullptr) return;
        const std::string path = pathOf(key);
        const std::string raw = stringValue(*value, path);
        // Only strings reach fromRaw, so a non-string fails earlier as a type mismatch, while a
        // string that fromRaw cannot map throws dataCorrupted with the raw text passed through
        // jsonQuoted.
        const auto parsed = fromRaw(raw);
        if (!parsed) {
            throw SettingsDecodeError(Kind::dataCorrupted, path,
                                      "invalid " + std::string(typeName) + " value " + jsonQuoted(raw));
        }
        out = *parsed;
    }

    template <typename Section>
    void readSection(std::string_view key, Section& out) const;

private:
    static std::string stringValue(const Json& value, const std::string& path) {
        if (!value.is_string()) typeMismatch(path, "a string", value);
        return value.get<std::string>();
    }

    static std::int64_t integerValue(const Json& value, const std::string& path) {
        // Three numeric storage kinds are accepted; any other JSON type reaches the default case
        // and throws a type mismatch naming "an integer".
        switch (value.type()) {
        case Json::value_t::number_integer: return value.get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            const auto number = value.get<std::uint64_t>();
            // Unsigned values above INT64_MAX, such as 9223372036854775808, break out to the
            // 64-bit error below instead of wrapping to a negative number.
            if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) break;
            return static_cast<std::int64_t>(number);
        }
        case Json::value_t::number_float: {
            // 30.0 and 1e2 are integers; 30.5 and anything outside the 64-bit range are not.
            const double number = value.get<double>();
            constexpr double kLimit = 9223372036854775808.0; // 2^63
            // The upper bound is exclusive because 2^63 itself exceeds INT64_MAX, while -2^63 is
            // exactly INT64_MIN and converts; 30.5 or 1e19 falls to the error below.
            if (std::isfinite(number) && std::trunc(number) == number && number >= -kLimit && number < kLimit) {
                return static_cast<std::int64_t>(number);
            }
            break;
        }
        default: typeMismatch(path, "an integer", value);
        }
        // Reached only through the two breaks above; value.dump() shows the offending number in
        // the message.
        throw SettingsDecodeError(Kind::typeMismatch, path, "expected a 64-bit integer, found " + value.dump());
    }

    const Json& object_;
    std::string path_;
};

void decodeInto(const ObjectReader& in, OpenAiOptions& out) {
    in.read("ApiBase", out.apiBase);
    in.read("CredentialName", out.credentialName);
    in.read("RequestTimeoutSeconds", out.requestTimeoutSeconds);
}

void decodeInto(const ObjectReader& in, RealtimeTranscriptionOptions& out) {
    in.read("Enabled", out.enabled);
    in.read("Delay", out.delay);
    in.read("Languages", out.languages);
    in.read("Prompt", out.prompt);
    in.read("Keywords", out.keywords);
    in.read("TurnDetection", out.turnDetection);
    in.read("VadThreshold", out.vadThreshold);
    in.read("VadPrefixPaddingMs", out.vadPrefixPaddingMs);
    in.read("VadSilenceDurationMs", out.vadSilenceDurationMs);
    in.read("NoiseReduction", out.noiseReduction);
}

void decodeInto(const ObjectReader& in, LocalAssistOptions& out) {
    const LocalAssistOptions defaults;
    in.read("Enabled", out.enabled);
    in.read("MaxDurationSeconds", out.maxDurationSeconds);
    in.read("CloudGraceMilliseconds", out.cloudGraceMilliseconds);
    // Out-of-range values are repaired to the defaults rather than rejected: a MaxDurationSeconds
    // of 0 or -2 becomes 3.0, and a CloudGraceMilliseconds of -5 becomes 1500.
    if (!std::isfinite(out.maxDurationSeconds) || out.maxDurationSeconds <= 0) {
        out.maxDurationSeconds = defaults.maxDurationSeconds;
    }
    if (out.cloudGraceMilliseconds < 0) out.cloudGraceMilliseconds = defaults.cloudGraceMilliseconds;
}

void decodeInto(const ObjectReader& in, TranscriptionOptions& out) {
    // Engine is matched through transcriptionEngineFromRawValue; unknown text throws dataCorrupted
    // under the Engine key's path.
    in.readEnum("Engine", out.engine, "TranscriptionEngine", transcriptionEngineFromRawValue);
    in.read("ApiBase", out.apiBase);
    in.read("CredentialName", out.credentialName);
    in.read("Model", out.model);
    in.read("ResponseFormat", out.responseFormat);
    in.read("Language", out.language);
    // Sub-sections decode into fresh records, so a Realtime object that lists only Enabled leaves
    // every other realtime field at its default, not at any value the record held before.
    in.readSection("Realtime", out.realtime);
    in.readSection("LocalAssist", out.localAssist);
}

void decodeInto(const ObjectReader& in, AiPromptOptions& out) {
    in.read("ApiBase", out.apiBase);
    in.read("CredentialName", out.credentialName);
    in.read("Model", out.model);
    // Runs even when Model is absent or null, so the default model also passes through
    // canonicalAiPromptModel.
    out.model = canonicalAiPromptModel(out.model);
    in.read("ModelEffort", out.modelEffort);
    in.read("Temperature", out.temperature);
    in.read("ToolCallLoopLimit", out.toolCallLoopLimit);
    in.read("EnableStructuredOutput", out.enableStructuredOutput);
    in.read("Enabled", out.enabled);
    in.read("EnableStreamingOutput", out.enableStreamingOutput);
}

void decodeInto(const ObjectReader& in, PromptContextOptions& out) {
    // The legacy key counts only while the current one is absent or null.
    if (in.find("IncludeWindowContext") != nullptr) {
        in.read("IncludeWindowContext", out.includeWindowContext);
    } else {
        // A wrong-typed legacy value is reported under its own path,
        // PromptContext.IncludeActiveAppName, when the full document is decoded.
        in.read("IncludeActiveAppName", out.includeWindowContext);
    }
    in.read("IncludeClipboard", out.includeClipboard);
    in.read("ClipboardMaxChars", out.clipboardMaxChars);
}

void decodeInto(const ObjectReader& in, OutputConversionOptions& out) {
    in.read("Enabled", out.enabled);
    in.readEnum("Chinese", out.chinese, "ChineseOutputConversion", chineseOutputConversionFromRawValue);
    in.read("DeterministicReplacementFile", out.deterministicReplacementFile);
}

void decodeInto(const ObjectReader& in, AudioOptions& out) {
    in.read("MinimumTranscriptionDurationSeconds", out.minimumTranscriptionDurationSeconds);
    in.read("ShortLowVolumeDurationSeconds", out.shortLowVolumeDurationSeconds);
    in.read("LowVolumeInputPeakThreshold", out.lowVolumeInputPeakThreshold);
    in.read("LowVolumeInputRmsThreshold", out.lowVolumeInputRMSThreshold);
}

void decodeInto(const ObjectReader& in, BackgroundAudioOptions& out) {
    in.read("MuteDefaultOutputDuringRecording", out.muteDefaultOutputDuringRecording);
}

void decodeInto(const ObjectReader& in, UpdateOptions& out) {
    in.read("CheckOnStartup", out.checkOnStartup);
    in.read("AutoDownloadAndInstall", out.autoDownloadAndInstall);
    std::string manifest;
    in.read("ManifestUrl", manifest);
    // ManifestUrl always goes through resolvedUpdateManifestURL, with an empty string when the key
    // is absent or null, so manifestURL never keeps the value it held before decoding.
    out.manifestURL = resolvedUpdateManifestURL(manifest, currentUpdatePlatform());
}

void decodeInto(const ObjectReader& in, InputOptions& out) {
    in.readEnum("Mode", out.mode, "InputMode", inputModeFromRawValue);
    // Hotkeys get their own error text, with the raw value unquoted, unlike the jsonQuoted form
    // that readEnum uses.
    const auto unsupported = [&](std::string_view key, std::string_view type, const std::string& raw) {
        return SettingsDecodeError(Kind::dataCorrupted, in.pathOf(key),
                                   "Unsupported " + std::string(type) + " value: " + raw);
    };
    std::string raw;
    // The hotkey is read into a string first, so a non-string fails as a type mismatch. A string
    // the parser rejects throws dataCorrupted, for example "Unsupported RecordingHotkey value: x"
    // at Input.RecordingHotkey.
    if (in.find("RecordingHotkey") != nullptr) {
        in.read("RecordingHotkey", raw);
        const auto hotkey = parseRecordingHotkey(raw);
        if (!hotkey) throw unsupported("RecordingHotkey", "RecordingHotkey", raw);
        out.recordingHotkey = *hotkey;
    }
    if (in.find("LongRecordingHotkey") != nullptr) {
        // raw is reused here; find has already shown the key holds a non-null value, so read
        // overwrites the earlier text.
        in.read("LongRecordingHotkey", raw);
        const auto hotkey = parseLongRecordingHotkey(raw);
        if (!hotkey) throw unsupported("LongRecordingHotkey", "LongRecordingHotkey", raw);
        out.longRecordingHotkey = *hotkey;
    }
    in.read("ResultPasteHotkey", out.resultPasteHotkey);
    in.read("AudioInputDeviceId", out.audioInputDeviceID);
    in.read("DefaultUserPrompt", out.defaultUserPrompt);
}

void decodeInto(const ObjectReader& in, RatingOptions& out) { in.read("Disabled", out.disabled); }

void decodeInto(const ObjectReader& in, RecordingToneOptions& out) { in.read("Disabled", out.disabled); }

template <typename Section>
void ObjectReader::readSection(std::string_view key, Section& out) const {
    const Json* value = find(key);
    if (value == nullptr) return; // the section keeps its defaults
    // Decoding fills a local record and assigns it only after every key succeeded, so a throw
    // leaves out as it was.
    Section section;
    decodeInto(ObjectReader(*value, pathOf(key)), section);
    out = std::move(section);
}

} // namespace

AppConfig decodeAppConfig(const nlohmann::json& document) {
    // The root reader has an empty path, and the document itself must be an object.
    const ObjectReader in(document, "");
    // Starts from AppConfig(), so an absent section keeps that constructor's values, including the
    // platform manifest URL it sets.
    AppConfig config;
    in.readSection("OpenAI", config.openAi);
    in.readSection("Transcription", config.transcription);
    in.readSection("AiPrompt", config.aiPrompt);
    in.readSection("PromptContext", config.promptContext);
    in.readSection("OutputConversion", config.outputConversion);
    in.readSection("Audio", config.audio);
    in.readSection("BackgroundAudio", config.backgroundAudio);
    in.readSection("Update", config.update);
    in.readSection("Input", config.input);
    in.readSection("Rating", config.rating);
    in.readSection("RecordingTone", config.recordingTone);
    // The one top-level scalar, read with the same integer rules as the sections' fields.
    in.read("OutputPreviewDisplayMs", config.outputPreviewDisplayMs);
    return config;
}

template <typename Section>
Section decodeSettingsSection(const nlohmann::json& object) {
    Section section;
    // The empty path makes error paths start at the section's own keys, for example
    // Realtime.Enabled when a TranscriptionOptions object is decoded.
    decodeInto(ObjectReader(object, ""), section);
    return section;
}

// The template is defined only in this file, so these thirteen explicit instantiations are the
// section types that other files can decode with it.
template OpenAiOptions decodeSettingsSection<OpenAiOptions>(const nlohmann::json&);
template TranscriptionOptions decodeSettingsSection<TranscriptionOptions>(const nlohmann::json&);
template RealtimeTranscriptionOptions decodeSettingsSection<RealtimeTranscriptionOptions>(const nlohmann::json&);
template LocalAssistOptions decodeSettingsSection<LocalAssistOptions>(const nlohmann::json&);
template AiPromptOptions decodeSettingsSection<AiPromptOptions>(const nlohmann::json&);
template PromptContextOptions decodeSettingsSection<PromptContextOptions>(const nlohmann::json&);
template OutputConversionOptions decodeSettingsSection<OutputConversionOptions>(const nlohmann::json&);
template AudioOptions decodeSettingsSection<AudioOptions>(const nlohmann::json&);
template BackgroundAudioOptions decodeSettingsSection<BackgroundAudioOptions>(const nlohmann::json&);
template UpdateOptions decodeSettingsSection<UpdateOptions>(const nlohmann::json&);
template InputOptions decodeSettingsSection<InputOptions>(const nlohmann::json&);
template RatingOptions decodeSettingsSection<RatingOptions>(const nlohmann::json&);
template RecordingToneOptions decodeSettingsSection<RecordingToneOptions>(const nlohmann::json&);

// Each encoder writes every field, defaults included, and none of them writes apiKey.
nlohmann::json encodeSettingsSection(const OpenAiOptions& s) {
    return {{"ApiBase", s.apiBase}, {"CredentialName", s.credentialName},
            {"RequestTimeoutSeconds", s.requestTimeoutSeconds}};
}

nlohmann::json encodeSettingsSection(const RealtimeTranscriptionOptions& s) {
    return {{"Enabled", s.enabled},
            {"Delay", s.delay},
            {"Languages", s.languages},
            {"Prompt", s.prompt},
            {"Keywords", s.keywords},
            {"TurnDetection", s.turnDetection},
            {"VadThreshold", s.vadThreshold},
            {"VadPrefixPaddingMs", s.vadPrefixPaddingMs},
            {"VadSilenceDurationMs", s.vadSilenceDurationMs},
            {"NoiseReduction", s.noiseReduction}};
}

nlohmann::json encodeSettingsSection(const LocalAssistOptions& s) {
    return {{"Enabled", s.enabled},
            {"MaxDurationSeconds", s.maxDurationSeconds},
            {"CloudGraceMilliseconds", s.cloudGraceMilliseconds}};
}

nlohmann::json encodeSettingsSection(const TranscriptionOptions& s) {
    // Enums are written through rawValue, the text their FromRawValue counterparts read back on
    // decode.
    return {{"Engine", rawValue(s.engine)},
            {"ApiBase", s.apiBase},
            {"CredentialName", s.credentialName},
            {"Model", s.model},
            {"ResponseFormat", s.responseFormat},
            {"Language", s.language},
            {"Realtime", encodeSettingsSection(s.realtime)},
            {"LocalAssist", encodeSettingsSection(s.localAssist)}};
}

nlohmann::json encodeSettingsSection(const AiPromptOptions& s) {
    return {{"ApiBase", s.apiBase},
            {"CredentialName", s.credentialName},
            {"Model", s.model},
            {"ModelEffort", s.modelEffort},
            {"Temperature", s.temperature},
            {"ToolCallLoopLimit", s.toolCallLoopLimit},
            {"EnableStructuredOutput", s.enableStructuredOutput},
            {"Enabled", s.enabled},
            {"EnableStreamingOutput", s.enableStreamingOutput}};
}

nlohmann::json encodeSettingsSection(const PromptContextOptions& s) {
    // Only the current key is written, so the encoded object never carries IncludeActiveAppName.
    return {{"IncludeWindowContext", s.includeWindowContext},
            {"IncludeClipboard", s.includeClipboard},
            {"ClipboardMaxChars", s.clipboardMaxChars}};
}

nlohmann::json encodeSettingsSection(const OutputConversionOptions& s) {
    return {{"Enabled", s.enabled},
            {"Chinese", rawValue(s.chinese)},
            {"DeterministicReplacementFile", s.deterministicReplacementFile}};
}

nlohmann::json encodeSettingsSection(const AudioOptions& s) {
    return {{"MinimumTranscriptionDurationSeconds", s.minimumTranscriptionDurationSeconds},
            {"ShortLowVolumeDurationSeconds", s.shortLowVolumeDurationSeconds},
            {"LowVolumeInputPeakThreshold", s.lowVolumeInputPeakThreshold},
            {"LowVolumeInputRmsThreshold", s.lowVolumeInputRMSThreshold}};
}

nlohmann::json encodeSettingsSection(const BackgroundAudioOptions& s) {
    return {{"MuteDefaultOutputDuringRecording", s.muteDefaultOutputDuringRecording}};
}

nlohmann::json encodeSettingsSection(const UpdateOptions& s) {
    return {{"CheckOnStartup", s.checkOnStartup},
            {"AutoDownloadAndInstall", s.autoDownloadAndInstall},
            {"ManifestUrl", s.manifestURL}};
}

nlohmann::json encodeSettingsSection(const InputOptions& s) {
    return {{"Mode", rawValue(s.mode)},
            {"RecordingHotkey", s.recordingHotkey.rawValue()},
            {"LongRecordingHotkey", s.longRecordingHotkey.rawValue},
            {"ResultPasteHotkey", s.resultPasteHotkey},
            {"AudioInputDeviceId", s.audioInputDeviceID},
            {"DefaultUserPrompt", s.defaultUserPrompt}};
}

nlohmann::json encodeSettingsSection(const RatingOptions& s) { return {{"Disabled", s.disabled}}; }

nlohmann::json encodeSettingsSection(const RecordingToneOptions& s) { return {{"Disabled", s.disabled}}; }

// The top-level keys mirror those decodeAppConfig reads, with OutputPreviewDisplayMs as the only
// entry that is not a section.
nlohmann::json encodeAppConfig(const AppConfig& c) {
    return {{"OpenAI", encodeSettingsSection(c.openAi)},
            {"Transcription", encodeSettingsSection(c.transcription)},
            {"AiPrompt", encodeSettingsSection(c.aiPrompt)},
            {"PromptContext", encodeSettingsSection(c.promptContext)},
            {"OutputConversion", encodeSettingsSection(c.outputConversion)},
            {"Audio", encodeSettingsSection(c.audio)},
            {"BackgroundAudio", encodeSettingsSection(c.backgroundAudio)},
            {"Update", encodeSettingsSection(c.update)},
            {"Input", encodeSettingsSection(c.input)},
            {"Rating", encodeSettingsSection(c.rating)},
            {"RecordingTone", encodeSettingsSection(c.recordingTone)},
            {"OutputPreviewDisplayMs", c.outputPreviewDisplayMs}};
}

// nlohmann::json's default object type is a std::map, so keys come out sorted at every level.
std::string appConfigJsonText(const AppConfig& config) { return toJsonText(encodeAppConfig(config), kPrettyJson); }

} // namespace quillora

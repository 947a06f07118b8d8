/*
 * Turns the sound server's source list into the microphone list that is shown and logged, and
 * checks configured identifiers against that list. availableAudioInputDevices queries AudioInput
 * and turns an AudioSystemError into an empty list. The resolve, validate and display functions
 * all trim the identifier and then use findDevice's exact match. logSafeAudioDeviceID and
 * audioInputDevicesLogSummary shorten identifiers for log lines.
 */
#include "capture/audio_input_devices.h"

#include "credentials/core/quillora_error.h"
#include "util/localized_compare.h"
#include "util/text.h"

#include <algorithm>
#include <set>
#include <unicode/unistr.h>

namespace quillora {

std::vector<AudioInputDevice> audioInputDevicesFrom(const std::vector<AudioSource>& sources) {
    std::vector<AudioInputDevice> devices;
    std::set<std::string> seen;
    for (const auto& source : sources) {
        // A duplicate identifier keeps its first occurrence, so the name and default flag come
        // from the first source reported with that identifier.
        if (seen.insert(source.id).second) devices.push_back({source.id, source.name, source.isDefault});
    }
    // The comparator puts defaults first and never orders one default before another, so
    // stable_sort keeps defaults in server order. The other devices are ordered by a locale-aware,
    // case-insensitive name comparison, with equal names kept in source order.
    std::stable_sort(devices.begin(), devices.end(), [](const AudioInputDevice& a, const AudioInputDevice& b) {
        if (a.isDefault != b.isDefault) return a.isDefault;
        if (a.isDefault) return false;
        return localizedCaseInsensitiveCompare(a.name, b.name) < 0;
    });
    return devices;
}

std::vector<AudioInputDevice> availableAudioInputDevices(AudioInput& audio) {
    try {
        return audioInputDevicesFrom(audio.sources());
    } catch (const AudioSystemError&) {
        return {};
    }
}

namespace {

const AudioInputDevice* findDevice(const std::string& id, const std::vector<AudioInputDevice>& devices) {
    const auto found =
        std::find_if(devices.begin(), devices.end(), [&](const AudioInputDevice& device) { return device.id == id; });
    return found == devices.end() ? nullptr : &*found;
}

} // namespace

std::string resolvedAudioInputDeviceIDForCapture(std::string_view configured,
                                                 const std::vector<AudioInputDevice>& devices) {
    // An empty list is the only case that throws. A configured identifier that is not in the list
    // quietly becomes empty, which means the system default.
    if (devices.empty()) {
        throw QuilloraError("Quillora 找不到任何可用的音訊輸入裝置，因此目前無法錄音。\n\n請接上或啟用麥克風後再試一次。"
                            "Quillora 會繼續常駐，不需要重新啟動。");
    }
    auto id = trimmed(configured);
    if (!id.empty() && findDevice(id, devices)) return id;
    return {};
}

std::string validatedAudioInputDeviceID(std::string_view id, const std::vector<AudioInputDevice>& devices) {
    auto trimmedID = trimmed(id);
    // An empty choice always passes, because it means the system default. A non-empty identifier
    // missing from the list throws, and the message includes its display name.
    if (trimmedID.empty() || findDevice(trimmedID, devices)) return trimmedID;
    throw QuilloraError("選取的麥克風目前不可用：" + audioInputDeviceDisplayName(trimmedID, devices));
}

std::string audioInputDeviceDisplayName(std::string_view id, const std::vector<AudioInputDevice>& devices) {
    const auto trimmedID = trimmed(id);
    if (!trimmedID.empty()) {
        if (const auto* device = findDevice(trimmedID, devices)) return device->name;
        return "不可用的麥克風（" + trimmedID + "）";
    }
    // An empty identifier is named as the system default, with the current default device's name
    // added when the list has a default.
    const auto found = std::find_if(devices.begin(), devices.end(), [](const auto& device) { return device.isDefault; });
    if (found == devices.end()) return "系統預設麥克風";
    return "系統預設麥克風（" + found->name + "）";
}

std::string logSafeAudioDeviceID(std::string_view id) {
    const auto trimmedID = trimmed(id);
    if (trimmedID.empty()) return "<system-default>";
    // Characters, not bytes: a source name may hold any Unicode text.
    const auto text = icu::UnicodeString::fromUTF8(trimmedID);
    // Counting is in code points, and moveIndex32 steps back 8 of them over UTF-16 units, so
    // surrogate pairs are never split. A 20-code-point identifier becomes "..." plus its last 8
    // code points; one of 8 or fewer is returned whole.
    if (text.countChar32() <= 8) return trimmedID;
    const int32_t start = text.moveIndex32(text.length(), -8);
    std::string tail;
    text.tempSubString(start).toUTF8String(tail);
    return "..." + tail;
}

std::string audioInputDevicesLogSummary(const std::vector<AudioInputDevice>& devices) {
    std::string summary;
    for (const auto& device : devices) {
        if (!summary.empty()) summary += ", ";
        // Each entry looks like "*Name[...tail]"; the star marks the default device.
        summary += (device.isDefault ? "*" : "") + device.name + "[" + logSafeAudioDeviceID(device.id) + "]";
    }
    return summary;
}

} // namespace quillora

/*
 * Tests the microphone list and the store that remembers the chosen microphone. Raw audio sources
 * become a list with one entry per ID and the default first. A stored ID is trimmed, checked
 * against that list, and named for display or for logs. The selection store reports each change as
 * devices come and go, and its results depend on call order, because each refresh is judged
 * against the state the previous one left.
 */
#include "capture/audio_input_device_selection_store.h"
#include "capture/audio_input_devices.h"

#include "credentials/core/quillora_error.h"
#include "support/fake_audio_system.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using Kind = AudioInputDeviceRefreshResult::Kind;

// Shared list in which "builtin" is the system default, so an empty ID displays with its name.
const std::vector<AudioInputDevice> kDevices{{"builtin", "Zeta Built-in", true}, {"usb", "USB Mic", false}};

TEST(AudioInputDevices, ListsEachSourceOnceWithTheDefaultFirst) {
    // The second "b" is dropped because the first entry for an ID wins; the default moves to the
    // front and the rest follow as a, b whatever their input order.
    const auto devices = audioInputDevicesFrom({{"b", "b-mic", false},
                                                {"z", "Zed Default", true},
                                                {"a", "A-mic", false},
                                                {"b", "duplicate of b", false}});
    EXPECT_EQ(devices, (std::vector<AudioInputDevice>{{"z", "Zed Default", true}, {"a", "A-mic", false},
                                                      {"b", "b-mic", false}}));

    // The fake already holds its own default microphone, so the added source comes after it; an
    // unavailable system yields no devices at all.
    test::FakeAudioSystem fake;
    fake.addSource("usb", "USB Mic");
    EXPECT_EQ(availableAudioInputDevices(fake),
              (std::vector<AudioInputDevice>{{"fake_mic", "Fake Microphone", true}, {"usb", "USB Mic", false}}));
    fake.setAvailable(false);
    EXPECT_TRUE(availableAudioInputDevices(fake).empty());
}

TEST(AudioInputDevices, ResolvesValidatesAndNamesIdentifiers) {
    // An unknown or empty ID falls back to "" (the system default), but an empty device list
    // throws the user-facing error instead.
    EXPECT_EQ(resolvedAudioInputDeviceIDForCapture("  usb \n", kDevices), "usb");
    EXPECT_EQ(resolvedAudioInputDeviceIDForCapture("gone", kDevices), "");
    EXPECT_EQ(resolvedAudioInputDeviceIDForCapture("", kDevices), "");
    try {
        resolvedAudioInputDeviceIDForCapture("usb", {});
        ADD_FAILURE();
    } catch (const QuilloraError& error) {
        EXPECT_EQ(error.message(), "Quillora 找不到任何可用的音訊輸入裝置，因此目前無法錄音。\n\n請接上或啟用麥克風後再試一次。"
                                   "Quillora 會繼續常駐，不需要重新啟動。");
    }

    // Unlike resolving, validating throws for an unknown ID; only a blank one means the system
    // default.
    EXPECT_EQ(validatedAudioInputDeviceID(" usb ", kDevices), "usb");
    EXPECT_EQ(validatedAudioInputDeviceID("  ", kDevices), "");
    try {
        validatedAudioInputDeviceID("gone", kDevices);
        ADD_FAILURE();
    } catch (const QuilloraError& error) {
        EXPECT_EQ(error.message(), "選取的麥克風目前不可用：不可用的麥克風（gone）");
    }

    EXPECT_EQ(audioInputDeviceDisplayName("usb", kDevices), "USB Mic");
    EXPECT_EQ(audioInputDeviceDisplayName("", kDevices), "系統預設麥克風（Zeta Built-in）");
    EXPECT_EQ(audioInputDeviceDisplayName("", {{"usb", "USB Mic", false}}), "系統預設麥克風");

    // Blank IDs log as the default marker; longer IDs keep their last eight characters, counted as
    // characters rather than bytes, after "...".
    EXPECT_EQ(logSafeAudioDeviceID(" "), "<system-default>");
    EXPECT_EQ(logSafeAudioDeviceID("AppleHDA"), "AppleHDA");
    EXPECT_EQ(logSafeAudioDeviceID("BuiltInMicrophoneDevice"), "...neDevice");
    EXPECT_EQ(logSafeAudioDeviceID("麥克風麥克風麥克風"), "...克風麥克風麥克風");
    // The star marks the default device.
    EXPECT_EQ(audioInputDevicesLogSummary(kDevices), "*Zeta Built-in[builtin], USB Mic[usb]");
}

TEST(AudioInputDeviceSelectionStore, RefreshFollowsThePreferredDevice) {
    AudioInputDeviceSelectionStore store(" usb ");
    EXPECT_EQ(store.preferredDeviceID(), "usb");
    const std::vector<AudioInputDevice> withoutUsb{kDevices[0]};
    struct Step {
        std::vector<AudioInputDevice> devices;
        AudioInputDeviceRefreshResult want;
        bool fallback;
    };
    // The fallback lasts while "usb" is missing and is reported again on each refresh; its return
    // reports restored once, then unchanged. An empty list also counts as fallback and still
    // remembers "usb".
    for (const auto& step : {Step{kDevices, {Kind::unchanged, "usb"}, false},
                             Step{withoutUsb, {Kind::fellBackToSystemDefault, "usb"}, true},
                             Step{withoutUsb, {Kind::fellBackToSystemDefault, "usb"}, true},
                             Step{kDevices, {Kind::restoredPreferredDevice, "usb"}, false},
                             Step{kDevices, {Kind::unchanged, "usb"}, false},
                             Step{{}, {Kind::noAvailableDevices, "usb"}, true},
                             Step{kDevices, {Kind::restoredPreferredDevice, "usb"}, false}}) {
        EXPECT_EQ(store.refreshForAvailableDevices(step.devices), step.want) << step.want.description();
        EXPECT_EQ(store.isUsingSystemDefaultFallback(), step.fallback);
    }
    EXPECT_EQ(store.refreshForAvailableDevices(withoutUsb).description(), "fellBackToSystemDefault(previousDeviceID: usb)");
    // Choosing a new preferred device clears the fallback flag.
    store.update("builtin");
    EXPECT_FALSE(store.isUsingSystemDefaultFallback());
    EXPECT_EQ(store.refreshForAvailableDevices(kDevices), (AudioInputDeviceRefreshResult{Kind::unchanged, "builtin"}));

    // With no preferred ID there is nothing to fall back from, even when no devices exist.
    AudioInputDeviceSelectionStore systemDefault;
    EXPECT_EQ(systemDefault.refreshForAvailableDevices({}), (AudioInputDeviceRefreshResult{Kind::noAvailableDevices, ""}));
    EXPECT_FALSE(systemDefault.isUsingSystemDefaultFallback());
    EXPECT_EQ(systemDefault.refreshForAvailableDevices(kDevices), (AudioInputDeviceRefreshResult{Kind::unchanged, ""}));
}

} // namespace
} // namespace quillora

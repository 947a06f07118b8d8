/*
 * Tests DefaultOutputMuteController against SimulatedOutput, an in-memory OutputAudioAccess that
 * counts every read and logs every write by name, and then tests PulseOutputAudioAccess against
 * the fake audio system. muteForRecording reads the default device, its mute state and its volume
 * levels, mutes it, and returns a session. A restore, or destroying the session without one,
 * writes back what changed, in the order the tests pin down. A restore refuses with a message and
 * writes nothing once the user has switched the device, unmuted it or changed its channel layout.
 */
#include "capture/default_output_mute_controller.h"
#include "capture/pulse_output_audio_access.h"

#include "credentials/core/quillora_error.h"
#include "support/fake_audio_system.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

// A simulated output device behind the access interface, counting every read and write.
class SimulatedOutput final : public OutputAudioAccess {
public:
    std::string device = "speakers";
    bool muted = false;
    bool muteSettable = true;
    // Starts with one level entry, key 0 at 0.5, so a test can tell whether a restore rewrote it.
    std::vector<OutputVolumeLevel> volumes{{0, 0.5f}};
    // Every getter adds to this, so OffTouchesNothing can prove that a disabled mute never queried
    // the device.
    int reads = 0;
    // Setters append their names in call order, so tests can check both which writes happened and
    // in what sequence.
    std::vector<std::string> writes;

    std::string defaultOutputDeviceID() override {
        ++reads;
        return device;
    }
    bool outputMute(const std::string&) override {
        ++reads;
        return muted;
    }
    std::vector<OutputVolumeLevel> outputVolumeLevels(const std::string&) override {
        ++reads;
        return volumes;
    }
    void setVolumeLevels(const std::vector<OutputVolumeLevel>& levels, const std::string&) override {
        writes.push_back("volume");
        volumes = levels;
    }
    void setOutputMute(bool value, const std::string&) override {
        // Throws before anything is logged or changed, so a refused mute leaves writes empty and
        // muted false.
        if (!muteSettable) throw QuilloraError("目前預設輸出裝置不支援軟體靜音。");
        writes.push_back(value ? "mute" : "unmute");
        muted = value;
    }
};

// Turns a restore into a comparable string: the QuilloraError message if it throws, otherwise
// "restored".
std::string restoreMessage(DefaultOutputMuteSession& session) {
    try {
        session.restore();
    } catch (const QuilloraError& error) {
        return error.message();
    }
    return "restored";
}

TEST(DefaultOutputMute, OffTouchesNothing) {
    auto output = std::make_shared<SimulatedOutput>();
    DefaultOutputMuteController controller(output);
    // With the option off, the controller returns no session and makes no call on the output at
    // all.
    EXPECT_EQ(controller.muteForRecording({false}), nullptr);
    EXPECT_EQ(output->reads, 0);
    EXPECT_TRUE(output->writes.empty());
}

TEST(DefaultOutputMute, MutesAndRestoresOnceWritingBackChangedVolumes) {
    auto output = std::make_shared<SimulatedOutput>();
    DefaultOutputMuteController controller(output);
    auto session = controller.muteForRecording({true});
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(output->muted);
    EXPECT_EQ(restoreMessage(*session), "restored");
    EXPECT_FALSE(output->muted);
    // The levels read back at restore equal the saved ones, so only mute and unmute were written
    // and no volume write appears.
    EXPECT_EQ(output->writes, (std::vector<std::string>{"mute", "unmute"})) << "unchanged volumes are not written";
    EXPECT_EQ(restoreMessage(*session), "restored");
    // The first restore is the only one that acts; a second call returns normally and adds no
    // write.
    EXPECT_EQ(output->writes.size(), 2u) << "a second restore does nothing";

    output->writes.clear();
    session = controller.muteForRecording({true});
    // The level changes from 0.5 to 0.9 while muted; destroying the session then writes the saved
    // 0.5 back before unmuting, giving mute, volume, unmute.
    output->volumes = {{0, 0.9f}};
    session.reset(); // dropped without a restore: restores itself
    EXPECT_EQ(output->writes, (std::vector<std::string>{"mute", "volume", "unmute"}));
    EXPECT_EQ(output->volumes, (std::vector<OutputVolumeLevel>{{0, 0.5f}}));
}

TEST(DefaultOutputMute, RefusesToRestoreWhatTheUserChanged) {
    struct Case {
        std::string name;
        std::function<void(SimulatedOutput&)> change;
        std::string message;
    };
    // Each case changes one thing the session saved at mute time; restore must throw that case's
    // message and leave the device as the user left it.
    const std::vector<Case> cases{
        {"device switched", [](SimulatedOutput& o) { o.device = "headphones"; }, "預設輸出裝置已變更，略過恢復靜音狀態。"},
        {"unmuted", [](SimulatedOutput& o) { o.muted = false; }, "預設輸出靜音狀態已由使用者或系統變更，略過恢復。"},
        {"channels", [](SimulatedOutput& o) { o.volumes = {{1, 0.5f}, {2, 0.5f}}; }, "輸出聲道配置已變更，略過恢復電腦聲音。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto output = std::make_shared<SimulatedOutput>();
        DefaultOutputMuteController controller(output);
        auto session = controller.muteForRecording({true});
        c.change(*output);
        // Clears the mute write, so the check below sees only what restore itself wrote, which
        // must be nothing.
        output->writes.clear();
        EXPECT_EQ(restoreMessage(*session), c.message);
        EXPECT_TRUE(output->writes.empty());
    }
}

TEST(DefaultOutputMute, AlreadyMutedStaysMutedAndAnUnsettableMuteChangesNothing) {
    auto output = std::make_shared<SimulatedOutput>();
    // The device is muted before recording, so the session's restore returns it to that saved
    // state and it stays muted.
    output->muted = true;
    DefaultOutputMuteController controller(output);
    auto session = controller.muteForRecording({true});
    EXPECT_EQ(restoreMessage(*session), "restored");
    EXPECT_TRUE(output->muted);

    auto fixed = std::make_shared<SimulatedOutput>();
    fixed->muteSettable = false;
    DefaultOutputMuteController refusing(fixed);
    try {
        // setOutputMute throws here, so the error passes out of muteForRecording and no session is
        // returned; the device stays unmuted and nothing is logged.
        refusing.muteForRecording({true});
        ADD_FAILURE();
    } catch (const QuilloraError& error) {
        EXPECT_EQ(error.message(), "目前預設輸出裝置不支援軟體靜音。");
    }
    EXPECT_FALSE(fixed->muted);
    EXPECT_TRUE(fixed->writes.empty());
}

TEST(PulseOutputAudioAccess, PerChannelLevelsAboveFullScaleRoundTrip) {
    test::FakeAudioSystem fake;
    // kNormal * 3 / 2 is 150 % and kNormal / 2 is 50 %; they come back as levels 1.5 and 0.5,
    // keyed 1 and 2.
    fake.sink("fake_sink").volume.volumes = {AudioSinkVolume::kNormal * 3 / 2, AudioSinkVolume::kNormal / 2};
    PulseOutputAudioAccess access(fake);
    EXPECT_EQ(access.defaultOutputDeviceID(), "fake_sink");
    const auto levels = access.outputVolumeLevels("fake_sink");
    EXPECT_EQ(levels, (std::vector<OutputVolumeLevel>{{1, 1.5f}, {2, 0.5f}}));
    // Only key 2 is written, so the second channel becomes kNormal * 5 / 4 (125 %) and the first
    // keeps its 150 %, above full scale.
    access.setVolumeLevels({{2, 1.25f}}, "fake_sink");
    EXPECT_EQ(fake.sinkVolume("fake_sink").volumes,
              (std::vector<uint32_t>{AudioSinkVolume::kNormal * 3 / 2, AudioSinkVolume::kNormal * 5 / 4}));

    // With writes failing, setOutputMute throws a message that starts with the given text;
    // rfind(prefix, 0) == 0 is a starts-with check.
    fake.sink("fake_sink").failWrites = true;
    try {
        access.setOutputMute(true, "fake_sink");
        ADD_FAILURE();
    } catch (const QuilloraError& error) {
        EXPECT_EQ(error.message().rfind("無法設定預設輸出裝置靜音狀態。", 0), 0u) << error.message();
    }
    // With the system unavailable, even reading the default device throws.
    fake.setAvailable(false);
    try {
        access.defaultOutputDeviceID();
        ADD_FAILURE();
    } catch (const QuilloraError& error) {
        EXPECT_EQ(error.message().rfind("無法取得目前預設輸出裝置。", 0), 0u) << error.message();
    }
}

} // namespace
} // namespace quillora

/*
 * Checks one PrivatePulse server's life: once started it lists its own pipe source and names its
 * sink and source as defaults, synthesises speech, and after stop() any pactl call throws.
 */
#include "support/private_pulse.h"

#include <gtest/gtest.h>

namespace quillora::test {
namespace {

TEST(PrivatePulse, ServesItsOwnSinkAndPipeSourceUntilStopped) {
    PrivatePulse pulse;
    pulse.start();
    const auto sources = pulse.pactl({"list", "short", "sources"});
    EXPECT_NE(sources.find(std::string(PrivatePulse::kSourceName) + "\tmodule-pipe-source.c\ts16le 2ch 48000Hz"),
              std::string::npos)
        << sources;
    const auto info = pulse.pactl({"info"});
    EXPECT_NE(info.find(std::string("Default Sink: ") + PrivatePulse::kSinkName), std::string::npos) << info;
    EXPECT_NE(info.find(std::string("Default Source: ") + PrivatePulse::kSourceName), std::string::npos) << info;

    const auto speech = pulse.speech("hello");
    // 48000u / 4 is 12000, the floor the message calls a quarter second of speech.
    EXPECT_GT(speech.size(), 48000u / 4) << "a quarter second of speech at least";

    pulse.stop();
    // pactl throwing is how a stopped server shows.
    EXPECT_THROW(pulse.pactl({"info"}), std::runtime_error);
}

} // namespace
} // namespace quillora::test

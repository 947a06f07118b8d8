#pragma once

#include "os/audio_output.h"

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillora {

// Plays one short sound on the default sink from a thread of its own and reports the end there.
class PulseTone final : public AudioTone {
public:
    PulseTone(std::optional<std::string> server, std::vector<int16_t> samples, uint32_t sampleRate, int channels,
              std::function<void(bool played)> onFinished);
    ~PulseTone() override;

private:
    std::jthread worker_;
};

} // namespace quillora

#pragma once

#include <cstdint>
#include <vector>

namespace quillora {

// Turns captured interleaved PCM16 at any rate and channel count into 24 kHz mono PCM16, carrying the read
// position and the unread samples from one buffer to the next, so that a stream cut into buffers of any size
// converts exactly as one continuous signal. A change of rate or channel count starts a new stream.
class StreamingPCMResampler {
public:
    static constexpr int kOutputRate = 24'000;

    // The 24 kHz mono samples complete so far (possibly none).
    std::vector<int16_t> push(const std::vector<int16_t>& samples, double sampleRate, int channels);

private:
    long sourceRate_ = 0;
    int sourceChannels_ = 0;
    // The read position of output sample k is k * rate / 24000 input samples from the start of the stream;
    // kept as the whole numbers k and the count of input samples dropped from the front, so the position
    // never accumulates rounding and any split of the input converts identically.
    long long outputIndex_ = 0;
    long long consumedSamples_ = 0;
    std::vector<int16_t> monoSamples_;
};

} // namespace quillora

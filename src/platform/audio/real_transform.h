#pragma once
// The discrete Fourier transform of real input (FFmpeg's), for the spectra of the speaker
// engine's features: `points` real values to points / 2 + 1 complex ones, unscaled.

#include "platform/result.h"

#include <complex>
#include <memory>

namespace platform::audio {

class RealTransform {
public:
    // A transform of `points` values (a power of two). Fails with the German reason when FFmpeg
    // cannot be opened (code kAudioUnavailable) or has no memory for its tables. Each thread
    // that transforms needs one of its own: it keeps scratch space.
    static Expected<std::unique_ptr<RealTransform>> create(int points);
    ~RealTransform();
    RealTransform(const RealTransform&) = delete;
    RealTransform& operator=(const RealTransform&) = delete;

    // `input` holds points + 2 values (the last two are room for the transform and are
    // overwritten), `spectrum` receives points / 2 + 1 values.
    void run(double* input, std::complex<double>* spectrum);

private:
    struct State;
    explicit RealTransform(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}  // namespace platform::audio

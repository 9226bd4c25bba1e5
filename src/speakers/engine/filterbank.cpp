/*
 * Turns a signal into rows of 80 log-mel values, one frame at a time: scale, remove the mean,
 * pre-emphasise, window, transform, then weigh the power spectrum with triangular bins. The window
 * and triangles are built on first use and only read afterwards, while buffers and transform
 * belong to each call. filterbankFrames fixes the number of rows, and subtractMean is a separate
 * step left to the caller.
 */
#include "speakers/engine/filterbank.h"

#include "platform/audio/real_transform.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <complex>
#include <numbers>

namespace speakers::engine {

namespace {

constexpr int kFft = 512;
constexpr int kBins = kFft / 2 + 1;

double melOf(double hz) { return 1127.0 * std::log(1.0 + hz / 700.0); }

// The triangular mel bins over the spectrum's bins, each with its first non-zero bin.
struct MelBank {
    // weights[i] applies to spectrum bin first + i; zeros on both sides are not stored.
    int first = 0;
    std::vector<double> weights;
};

struct Tables {
    std::array<double, kFrameSamples> window{};
    std::vector<MelBank> banks;

    Tables() {
        for (int n = 0; n < kFrameSamples; ++n) window[n] = 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * n / (kFrameSamples - 1));
        const double low = melOf(20.0), high = melOf(8000.0);
        const double delta = (high - low) / (kMelBands + 1);
        const double binWidth = 16000.0 / kFft;
        for (int b = 0; b < kMelBands; ++b) {
            // Neighbouring triangles overlap by half: the centre of one band is the left corner of
            // the next.
            const double left = low + b * delta, center = left + delta, right = center + delta;
            MelBank bank;
            bank.first = -1;
            for (int i = 0; i < kFft / 2; ++i) {  // the Nyquist bin carries no weight
                const double m = melOf(i * binWidth);
                // The lower of the rising and falling slopes, 1 at the centre; outside the
                // triangle it is negative and clipped to 0.
                const double w = std::max(0.0, std::min((m - left) / (center - left), (right - m) / (right - center)));
                if (w > 0 && bank.first < 0) bank.first = i;
                if (bank.first >= 0) bank.weights.push_back(w);
            }
            while (!bank.weights.empty() && bank.weights.back() == 0.0) bank.weights.pop_back();
            // A triangle too narrow to hold a spectrum bin keeps no weights, and its band then
            // sits at the log floor.
            if (bank.first < 0) bank.first = 0;
            banks.push_back(std::move(bank));
        }
    }
};

const Tables& tables() {
    // Initialisation of a local static is thread-safe, so concurrent first calls build the tables
    // once.
    static const Tables t;
    return t;
}

}  // namespace

// 400 to 559 samples give 1 frame, 560 give 2.
int filterbankFrames(long long count) { return count < kFrameSamples ? 0 : static_cast<int>(1 + (count - kFrameSamples) / kFrameShift); }

platform::Expected<std::vector<float>> logMelFilterbank(const float* samples, long long count) {
    const Tables& t = tables();
    const int frames = filterbankFrames(count);
    // A transform keeps scratch space of its own, so each call has one.
    auto transform = platform::audio::RealTransform::create(kFft);
    if (!transform) return transform.error();
    // With no whole frame this is empty, which is a success and not an error.
    std::vector<float> out(static_cast<size_t>(frames) * kMelBands);
    std::array<double, kFrameSamples> frame{};
    alignas(64) std::array<double, kFft + 2> input{};  // zero past the frame
    alignas(64) std::array<std::complex<double>, kBins> spectrum{};
    std::array<double, kBins> power{};
    for (int f = 0; f < frames; ++f) {
        const float* s = samples + static_cast<long long>(f) * kFrameShift;
        double mean = 0;
        for (int n = 0; n < kFrameSamples; ++n) {
            frame[n] = s[n] * 32768.0;
            mean += frame[n];
        }
        mean /= kFrameSamples;
        for (int n = 0; n < kFrameSamples; ++n) frame[n] -= mean;
        // Runs backwards so that each sample still sees its unfiltered predecessor; going forwards
        // would feed filtered values back in.
        for (int n = kFrameSamples - 1; n > 0; --n) frame[n] -= 0.97 * frame[n - 1];
        // The first sample has no predecessor and stands in for it, leaving 0.03 of its value.
        frame[0] -= 0.97 * frame[0];
        for (int n = 0; n < kFrameSamples; ++n) input[n] = frame[n] * t.window[n];
        // Renewed for each frame, so the padding doesn't depend on what the transform leaves in
        // its input.
        std::fill(input.begin() + kFrameSamples, input.end(), 0.0);
        (*transform)->run(input.data(), spectrum.data());
        for (int k = 0; k < kBins; ++k) power[k] = std::norm(spectrum[k]);
        float* row = out.data() + static_cast<size_t>(f) * kMelBands;
        for (int b = 0; b < kMelBands; ++b) {
            const MelBank& bank = t.banks[b];
            double e = 0;
            for (size_t i = 0; i < bank.weights.size(); ++i) e += bank.weights[i] * power[bank.first + static_cast<int>(i)];
            // The floor keeps silence finite, at about -15.9.
            row[b] = static_cast<float>(std::log(std::max(e, static_cast<double>(FLT_EPSILON))));
        }
    }
    return out;
}

void subtractMean(std::vector<float>& features, int frames) {
    // Also avoids dividing by zero; otherwise features must hold at least frames rows.
    if (frames <= 0) return;
    for (int b = 0; b < kMelBands; ++b) {
        double sum = 0;
        for (int f = 0; f < frames; ++f) sum += features[static_cast<size_t>(f) * kMelBands + b];
        const float mean = static_cast<float>(sum / frames);
        for (int f = 0; f < frames; ++f) features[static_cast<size_t>(f) * kMelBands + b] -= mean;
    }
}

}  // namespace speakers::engine

#pragma once
// The 80-band log-mel filter bank that the embedding network was trained on, computed as Kaldi
// computes it with WeSpeaker's settings: samples scaled to the 16-bit range, 25 ms frames every
// 10 ms that start inside the audio (a last partial frame is dropped), DC offset removed,
// pre-emphasis 0.97, Hamming window, 512-point power spectrum, triangular bins from 20 Hz to
// 8 kHz evenly spaced on the mel scale 1127·ln(1 + f/700), natural log floored at the float
// epsilon.

#include "platform/result.h"

#include <vector>

namespace speakers::engine {

inline constexpr int kMelBands = 80;
inline constexpr int kFrameSamples = 400;
inline constexpr int kFrameShift = 160;

// Frames in `count` samples (0 below one frame).
int filterbankFrames(long long count);

// Features of `count` samples at 16 kHz, row per frame: [frames][80]. Fails when FFmpeg, whose
// transform computes the spectra, cannot be opened.
platform::Expected<std::vector<float>> logMelFilterbank(const float* samples, long long count);

// Subtracts each band's mean over the frames (the networks' input normalisation).
void subtractMean(std::vector<float>& features, int frames);

}  // namespace speakers::engine

#pragma once
// Writes the WAV files tests and benchmarks read back through the program's audio layer. The
// program itself writes no WAV: what it records and edits it keeps in other forms.

#include "platform/result.h"

#include <QString>
#include <vector>

namespace testing_support {

// Writes 16-bit PCM WAV (RIFF/WAVE) atomically from interleaved floats (clipped to [-1, 1]).
platform::Status writeWav(const QString& path, const std::vector<float>& interleaved, int sampleRate, int channels);

}  // namespace testing_support

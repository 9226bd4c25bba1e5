#pragma once
// Which vector instructions the speaker engine's own kernels use. The program is built for a
// fixed x86-64 level, so the wider instructions are chosen at run time from what the processor
// reports; "QBC_SPEAKER_VECTORS" (scalar, avx2, avx512) can only lower that choice, which lets a
// benchmark compare the levels on one machine.

namespace speakers::engine {

enum class VectorLevel { Scalar = 0, Avx2 = 1, Avx512 = 2 };

// The level in force: the processor's best, lowered by the variable or by `limitVectorLevel`.
VectorLevel vectorLevel();

// The processor's best level, whatever was set.
VectorLevel supportedVectorLevel();

// Lowers (or restores, up to what the processor has) the level for the rest of the process, so
// tests can run every kernel on one machine. Not meant to race with running networks.
void limitVectorLevel(VectorLevel level);

const char* vectorLevelName(VectorLevel level);

}  // namespace speakers::engine

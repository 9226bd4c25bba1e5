/*
 * Picks the instruction level for the kernels and keeps it in one process-wide atomic. The
 * processor is probed once and the answer cached; the environment variable is read once, when the
 * atomic is first touched, and later calls load or replace its value.
 */
#include "speakers/engine/vector_level.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace speakers::engine {

namespace {

VectorLevel detect() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // The 512-bit kernels use the foundation set only; the 256-bit ones need FMA beside AVX2.
    if (__builtin_cpu_supports("avx512f")) return VectorLevel::Avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return VectorLevel::Avx2;
#endif
    return VectorLevel::Scalar;
}

VectorLevel fromEnvironment(VectorLevel best) {
    const char* name = std::getenv("QBC_SPEAKER_VECTORS");
    if (!name) return best;
    VectorLevel asked = best;
    if (std::strcmp(name, "scalar") == 0) asked = VectorLevel::Scalar;
    else if (std::strcmp(name, "avx2") == 0) asked = VectorLevel::Avx2;
    else if (std::strcmp(name, "avx512") == 0) asked = VectorLevel::Avx512;
    // The enum values rise with capability, so the minimum caps the request: "avx512" on a
    // processor with only AVX2 gives Avx2. An unknown name asks for the best level.
    return std::min(asked, best);
}

std::atomic<int>& current() {
    static std::atomic<int> level{static_cast<int>(fromEnvironment(supportedVectorLevel()))};
    return level;
}

}  // namespace

VectorLevel supportedVectorLevel() {
    static const VectorLevel best = detect();
    return best;
}

VectorLevel vectorLevel() { return static_cast<VectorLevel>(current().load(std::memory_order_relaxed)); }

void limitVectorLevel(VectorLevel level) {
    // Capped by the processor alone, so this can also raise a level that the variable had lowered.
    current().store(static_cast<int>(std::min(level, supportedVectorLevel())), std::memory_order_relaxed);
}

const char* vectorLevelName(VectorLevel level) {
    switch (level) {
    case VectorLevel::Avx512: return "avx512";
    case VectorLevel::Avx2: return "avx2";
    case VectorLevel::Scalar: break;
    }
    return "scalar";
}

}  // namespace speakers::engine

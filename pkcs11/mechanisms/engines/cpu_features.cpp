#include "pkcs11/mechanisms/engines/cpu_features.h"

#if VT_ENGINES_X86
#include <cpuid.h>
#endif

namespace vt::engines {
namespace {

#if VT_ENGINES_X86
// Only called once the processor has said it offers xgetbv (OSXSAVE).
unsigned xcr0() noexcept {
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return lo;
}
#endif

cpu_features detect() noexcept {
    cpu_features f;
#if VT_ENGINES_X86
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return f;
    const bool sse2 = (d & (1u << 26)) != 0;
    const bool ssse3 = (c & (1u << 9)) != 0;
    f.sse41 = sse2 && ssse3 && (c & (1u << 19)) != 0;
    f.aes = f.sse41 && (c & (1u << 25)) != 0;
    // AVX state is usable only when the system saves it (OSXSAVE, then XCR0
    // holding the SSE and AVX bits).
    const bool os_saves_ymm = (c & (1u << 27)) != 0 && (c & (1u << 28)) != 0 && (xcr0() & 6) == 6;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) {
        f.sha = f.sse41 && (b & (1u << 29)) != 0;
        f.avx2 = os_saves_ymm && f.sse41 && (b & (1u << 5)) != 0;
        f.bmi2 = (b & (1u << 8)) != 0;
    }
#endif
    return f;
}

}  // namespace

const cpu_features& host_cpu() noexcept {
    static const cpu_features features = detect();
    return features;
}

}  // namespace vt::engines

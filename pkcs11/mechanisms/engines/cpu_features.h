#pragma once
// Run-time detection of the x86 instruction-set extensions the engines use.
// The accelerated code paths are compiled with function-level target
// attributes, so the rest of the build needs no -m flags; they are entered
// only after host_cpu() has confirmed the processor offers them.

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define VT_ENGINES_X86 1
#else
#define VT_ENGINES_X86 0
#endif

#if VT_ENGINES_X86 && defined(__i386__)
// 32-bit callers (Windows in particular) only promise 4-byte stack alignment;
// SSE spills need 16, so the entry points realign their frame.
#define VT_X86_TARGET(features) __attribute__((target(features), force_align_arg_pointer))
#elif VT_ENGINES_X86
#define VT_X86_TARGET(features) __attribute__((target(features)))
#endif

#if VT_ENGINES_X86
// Small helpers inlined into VT_X86_TARGET functions of the same features.
#define VT_X86_INLINE(features) __attribute__((target(features), always_inline)) inline
#endif

namespace vt::engines {

struct cpu_features {
    bool sse41 = false;
    bool aes = false;  // AES-NI
    bool sha = false;  // SHA extensions (SHA-1 / SHA-256)
    bool avx2 = false;  // with the operating system saving the YMM registers
    bool bmi2 = false;  // rorx among others
};

// What this processor offers; detected once, all false off x86.
const cpu_features& host_cpu() noexcept;

}  // namespace vt::engines

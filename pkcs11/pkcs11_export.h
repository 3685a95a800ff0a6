// VT_EXPORT marks the definition of an exported function. On Windows the
// declarations already carry dllexport (CRYPTOKI_EXPORTS); elsewhere the
// module hides everything that is not marked.
#pragma once

#if defined(_WIN32)
#define VT_EXPORT
#else
#define VT_EXPORT __attribute__((visibility("default")))
#endif

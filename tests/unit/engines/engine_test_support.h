/*
 * Brings the shared test byte helpers into the engine tests' namespace, and adds text-to-bytes
 * conversion and seeded filler bytes.
 */
#pragma once
// Byte helpers for the engine tests.

#include <cstdint>
#include <string_view>

#include "tests/support/test_bytes.h"

namespace vt::engines::test {

using vt::test::bytes;
using vt::test::hex;
using vt::test::to_hex;

inline bytes from_text(std::string_view text) { return bytes(text.begin(), text.end()); }

inline bytes pattern(std::size_t n, std::uint32_t seed = 1) { return vt::test::lcg_bytes(n, seed); }

}  // namespace vt::engines::test

#pragma once
// Hex fixtures and byte helpers for the engine tests.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vt::engines::test {

using bytes = std::vector<std::uint8_t>;

inline bytes from_hex(std::string_view hex) {
    bytes out;
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    return out;
}

inline bytes from_text(std::string_view text) { return bytes(text.begin(), text.end()); }

inline std::string to_hex(std::span<const std::uint8_t> data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : data) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Deterministic filler bytes (not random: failures must reproduce).
inline bytes pattern(std::size_t n, std::uint32_t seed = 1) {
    bytes out(n);
    for (auto& b : out) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 16);
    }
    return out;
}

}  // namespace vt::engines::test

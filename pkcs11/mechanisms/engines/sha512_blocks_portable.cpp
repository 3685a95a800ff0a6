/*
 * Portable SHA-512 compression. For each 128-byte block it loads sixteen big-endian words and
 * expands them to an 80-word schedule. It then runs 80 rounds on a working copy of the eight state
 * words and adds the result back into state.
 */
#include "pkcs11/mechanisms/engines/sha512_blocks.h"

#include "pkcs11/mechanisms/engines/byte_order.h"

namespace vt::engines::detail {


namespace {

constexpr std::uint64_t rotr(std::uint64_t x, int n) noexcept { return (x >> n) | (x << (64 - n)); }

}  // namespace

void sha512_blocks_portable(std::uint64_t* state, const std::uint8_t* blocks, std::size_t count) noexcept {
    std::uint64_t w[80];
    for (; count != 0; --count, blocks += 128) {
        // Sixteen 8-byte big-endian words fill the 128-byte block.
        for (int t = 0; t < 16; ++t) w[t] = detail::load_be64(blocks + 8 * t);
        for (int t = 16; t < 80; ++t) {
            const std::uint64_t s0 = rotr(w[t - 15], 1) ^ rotr(w[t - 15], 8) ^ (w[t - 15] >> 7);
            const std::uint64_t s1 = rotr(w[t - 2], 19) ^ rotr(w[t - 2], 61) ^ (w[t - 2] >> 6);
            // Each new word depends on words 2, 7, 15 and 16 back, so the loop must run in
            // increasing t.
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        std::uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
        // Each round computes two new values: e becomes d + t1 and a becomes t1 + t2, while the
        // other words move down one place.
        for (int t = 0; t < 80; ++t) {
            const std::uint64_t t1 = h + (rotr(e, 14) ^ rotr(e, 18) ^ rotr(e, 41)) +
                                     ((e & f) ^ (~e & g)) + sha512_round_constants[t] + w[t];
            const std::uint64_t t2 =
                (rotr(a, 28) ^ rotr(a, 34) ^ rotr(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The feed-forward adds to the state passed in; with count 0 the loop never runs and state
        // is unchanged.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
    // Runs once after all blocks, since w is reused for each.
    detail::wipe_array(w);  // the schedule is derived from the message
}

}  // namespace vt::engines::detail

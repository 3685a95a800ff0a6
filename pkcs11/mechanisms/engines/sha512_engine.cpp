#include "pkcs11/mechanisms/engines/sha512_engine.h"

#include "pkcs11/mechanisms/engines/byte_order.h"

namespace vt::engines {
namespace {

constexpr std::uint64_t round_constants[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

using iv_t = std::array<std::uint64_t, 8>;

constexpr iv_t sha512_224_iv = {0x8c3d37c819544da2, 0x73e1996689dcd4d6, 0x1dfab7ae32ff9c82,
                                0x679dd514582f9fcf, 0x0f6d2b697bd44da8, 0x77e36f7304c48942,
                                0x3f9d85a86a1d36c8, 0x1112e6ad91d692a1};
constexpr iv_t sha512_256_iv = {0x22312194fc2bf72c, 0x9f555fa3c84c64c2, 0x2393b86b6f53b151,
                                0x963877195940eabd, 0x96283ee2a88effe3, 0xbe5e1e2553863992,
                                0x2b0199fc2c85b8aa, 0x0eb72ddc81c52ca2};
constexpr iv_t sha384_iv = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                            0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                            0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
constexpr iv_t sha512_iv = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                            0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                            0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

constexpr std::uint64_t rotr(std::uint64_t x, int n) noexcept { return (x >> n) | (x << (64 - n)); }

void compress(std::uint64_t* state, const std::uint8_t* blocks, std::size_t count) noexcept {
    std::uint64_t w[80];
    for (; count != 0; --count, blocks += 128) {
        for (int t = 0; t < 16; ++t) w[t] = detail::load_be64(blocks + 8 * t);
        for (int t = 16; t < 80; ++t) {
            const std::uint64_t s0 = rotr(w[t - 15], 1) ^ rotr(w[t - 15], 8) ^ (w[t - 15] >> 7);
            const std::uint64_t s1 = rotr(w[t - 2], 19) ^ rotr(w[t - 2], 61) ^ (w[t - 2] >> 6);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        std::uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int t = 0; t < 80; ++t) {
            const std::uint64_t t1 = h + (rotr(e, 14) ^ rotr(e, 18) ^ rotr(e, 41)) +
                                     ((e & f) ^ (~e & g)) + round_constants[t] + w[t];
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
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
    detail::wipe_array(w);  // the schedule is derived from the message
}

}  // namespace

sha512_engine::~sha512_engine() { wipe(); }

void sha512_engine::wipe() noexcept {
    detail::wipe(state_.data(), sizeof state_);
    buffer_.wipe();
    length_low_ = length_high_ = 0;
}

void sha512_engine::init(variant kind) noexcept {
    wipe();
    kind_ = kind;
    switch (kind) {
        case variant::sha512_224: state_ = sha512_224_iv; break;
        case variant::sha512_256: state_ = sha512_256_iv; break;
        case variant::sha384: state_ = sha384_iv; break;
        case variant::sha512: state_ = sha512_iv; break;
    }
}

void sha512_engine::update(std::span<const std::uint8_t> data) noexcept {
    const std::uint64_t before = length_low_;
    length_low_ += data.size();
    if (length_low_ < before) ++length_high_;
    buffer_.absorb(data, state_.data(), compress);
}

std::size_t sha512_engine::final(std::span<std::uint8_t> out) noexcept {
    std::array<std::uint8_t, 16> bits;  // the message length in bits, 128-bit
    detail::store_be64(bits.data(), (length_high_ << 3) | (length_low_ >> 61));
    detail::store_be64(bits.data() + 8, length_low_ << 3);
    buffer_.pad(bits, state_.data(), compress);
    const std::size_t written = detail::write_digest(state_, digest_size(), out);
    init(kind_);
    return written;
}

std::size_t sha512_engine::digest(variant kind, std::span<const std::uint8_t> data,
                                  std::span<std::uint8_t> out) noexcept {
    sha512_engine engine(kind);
    engine.update(data);
    return engine.final(out);
}

}  // namespace vt::engines

/*
 * Runs a subclass's block cipher as PKCS#11 encrypt and decrypt operations. cipher_init reads the
 * key value, picks the mode from the mechanism type and loads the IV. The update calls then cipher
 * the whole blocks available and keep the rest in pending_, plus one whole block more when
 * decrypting with padding. The final calls flush pending_ and add or check PKCS#7 padding. The
 * single-part calls size the whole output first, then run one update and one final into the
 * caller's buffer, and wrapping and unwrapping reuse them.
 */
#include <algorithm>
#include <cstring>
#include <functional>

#include "pkcs11/mechanisms/pkcs11_soft_block_cipher_ctx.h"

#include <mbedtls/platform_util.h>

#include "pkcs11/mechanisms/attribute_read.h"
#include "pkcs11/mechanisms/key_buffer.h"
#include "pkcs11/mechanisms/pkcs11_mechanism_host.h"
#include "pkcs11/mechanisms/secret_bytes.h"
#include "pkcs11/mechanisms/unwrapped_rsa_key.h"
#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

namespace {

constexpr CK_ULONG max_key_value = 256;

// Two ranges overlap when each starts before the other ends; std::less orders pointers into
// different arrays, and an empty range overlaps nothing.
bool overlap(const CK_BYTE* a, std::size_t a_len, const CK_BYTE* b, std::size_t b_len) {
  if (a_len == 0 || b_len == 0) return false;
  const std::less<const CK_BYTE*> before;
  return before(a, b + b_len) && before(b, a + a_len);
}

}  // namespace

pkcs11_soft_block_cipher_ctx::pkcs11_soft_block_cipher_ctx(const CK_MECHANISM& mechanism,
                                                           std::shared_ptr<pkcs11_object> key,
                                                           pkcs11_mechanism_host* host, mode_mechanisms mechanisms,
                                                           std::size_t block_size, secret_key_lengths generated)
    : pkcs11_key_ctx(mechanism),
      key_(std::move(key)),
      host_(host),
      mechanisms_(mechanisms),
      block_size_(block_size),
      generated_(generated) {}

auto pkcs11_soft_block_cipher_ctx::mode_of(CK_MECHANISM_TYPE type) const -> std::optional<mode> {
  if (type == mechanisms_.ecb) return mode::ecb;
  if (type == mechanisms_.cbc) return mode::cbc;
  if (type == mechanisms_.cbc_pad) return mode::cbc_pad;
  return std::nullopt;
}

CK_RV pkcs11_soft_block_cipher_ctx::cipher_init(bool encrypting) {
  if (!key_) return CKR_KEY_HANDLE_INVALID;
  key_buffer<max_key_value> secret;
  if (CK_RV rv = read_attribute(*key_, CKA_VALUE, secret.room(), secret.length); rv != CKR_OK) return rv;
  const auto m = mode_of(mechanism().type);
  if (!m) return CKR_MECHANISM_INVALID;
  // The state changes only after the key has been read and the mechanism is one of the three
  // modes.
  mode_ = *m;
  encrypting_ = encrypting;
  // ECB keeps a zeroed IV; the CBC modes overwrite it in load_iv, after set_key.
  iv_.fill(0);
  if (CK_RV rv = set_key(encrypting, secret.bytes()); rv != CKR_OK) return rv;
  if (mode_ != mode::ecb) {
    if (CK_RV rv = load_iv(); rv != CKR_OK) return rv;
  }
  // Leftover bytes from an earlier operation are dropped so the new one starts on a block
  // boundary.
  pending_.clear();
  start();
  return CKR_OK;
}

CK_RV pkcs11_soft_block_cipher_ctx::load_iv() {
  const auto& m = mechanism();
  // The session checked the parameter at encrypt and decrypt start;
  // wrapping and unwrapping reach here without that check.
  if (m.pParameter == nullptr || m.ulParameterLen != block_size_) return CKR_MECHANISM_PARAM_INVALID;
  std::memcpy(iv_.data(), m.pParameter, block_size_);
  return CKR_OK;
}

CK_RV pkcs11_soft_block_cipher_ctx::encrypt_update(const CK_BYTE* part, CK_ULONG part_len, CK_BYTE* out,
                                                   CK_ULONG* out_len) {
  return update(part, part_len, out, out_len, false);
}

CK_RV pkcs11_soft_block_cipher_ctx::decrypt_update(const CK_BYTE* part, CK_ULONG part_len, CK_BYTE* out,
                                                   CK_ULONG* out_len) {
  // The last block may carry the padding: it waits for the final step.
  return update(part, part_len, out, out_len, mode_ == mode::cbc_pad);
}

CK_RV pkcs11_soft_block_cipher_ctx::update(const CK_BYTE* part, CK_ULONG part_len, CK_BYTE* out,
                                           CK_ULONG* out_len, bool hold_back) {
  if (out_len == nullptr || (part == nullptr && part_len != 0)) return CKR_ARGUMENTS_BAD;
  if (CK_RV rv = require_running(); rv != CKR_OK) return rv;
  // Worked in 64 bits so the sum cannot wrap; for example, with block 8, 3 buffered bytes and 10
  // new ones give total 13 and n 8, while with hold_back a total of 16 gives n 8 and keeps the
  // last block.
  const std::uint64_t total = std::uint64_t{pending_.size()} + part_len;
  std::uint64_t n = total - total % block_size_;
  if (hold_back && total >= block_size_) n -= block_size_;
  if (n > static_cast<CK_ULONG>(-1)) return CKR_DATA_LEN_RANGE;
  // A size query or a short buffer is answered before run touches pending_, so the caller can
  // retry with the same input.
  if (auto answer = size_answer(out, out_len, static_cast<CK_ULONG>(n))) return *answer;
  run(part, part_len, out, static_cast<std::size_t>(n));
  *out_len = static_cast<CK_ULONG>(n);
  return CKR_OK;
}

void pkcs11_soft_block_cipher_ctx::run(const CK_BYTE* part, std::size_t part_len, CK_BYTE* out, std::size_t n) {
  const std::size_t buffered = pending_.size();
  // Exactly in-place input with nothing buffered is ciphered directly, since process accepts in
  // equal to out; any other overlap copies the input into pending_ first.
  if (overlap(part, part_len, out, n) && !(buffered == 0 && part == out)) {
    // The output would run ahead of input not yet read: go through the buffer.
    pending_.append({part, part_len});
    if (n > 0) process(pending_.unread().data(), out, n);
    pending_.consume(n);
    return;
  }

  std::size_t done = 0;  // output bytes written
  std::size_t used = 0;  // input bytes taken
  if (buffered > 0 && n > 0) {
    // Buffered bytes (at most a held-back block and a partial one) completed
    // from the input into whole blocks.
    std::array<std::uint8_t, 2 * max_block_size> joined{};
    // With block 16, 5 buffered bytes, 30 new ones and n 32 give k 16: the 5 buffered bytes and 11
    // input bytes form one block, the next 16 input bytes go straight through, and the last 3 are
    // buffered.
    const std::size_t k = std::min(n, (buffered + block_size_ - 1) / block_size_ * block_size_);
    const std::size_t from_buffer = std::min(buffered, k);
    std::memcpy(joined.data(), pending_.unread().data(), from_buffer);
    if (k > from_buffer) std::memcpy(joined.data() + from_buffer, part, k - from_buffer);
    process(joined.data(), out, k);
    mbedtls_platform_zeroize(joined.data(), joined.size());
    pending_.consume(from_buffer);
    done = k;
    used = k - from_buffer;
  }
  if (n > done) {
    process(part + used, out + done, n - done);
    used += n - done;
  }
  // Input that was not ciphered, including a held-back block, stays in pending_ for the next call.
  pending_.append({part + used, part_len - used});
}

CK_RV pkcs11_soft_block_cipher_ctx::encrypt_final(CK_BYTE* out, CK_ULONG* out_len) {
  if (out_len == nullptr) return CKR_ARGUMENTS_BAD;
  if (CK_RV rv = require_running(); rv != CKR_OK) return rv;
  const std::size_t r = pending_.size();
  const std::size_t partial = r % block_size_;
  if (mode_ != mode::cbc_pad && partial != 0) return CKR_DATA_LEN_RANGE;
  // Padding always adds at least one byte: a data end on a block boundary gets a full block of
  // value B, and with block 8 and 5 bytes left, 3 bytes of value 3 are added.
  const std::size_t size = mode_ == mode::cbc_pad ? r - partial + block_size_ : r;
  if (auto answer = size_answer(out, out_len, static_cast<CK_ULONG>(size))) return *answer;
  const std::size_t whole = r - partial;
  if (whole > 0) process(pending_.unread().data(), out, whole);
  if (mode_ == mode::cbc_pad) {
    std::array<std::uint8_t, max_block_size> last{};
    if (partial > 0) std::memcpy(last.data(), pending_.unread().data() + whole, partial);
    const auto pad = static_cast<std::uint8_t>(block_size_ - partial);
    std::fill(last.begin() + static_cast<std::ptrdiff_t>(partial),
              last.begin() + static_cast<std::ptrdiff_t>(block_size_), pad);
    process(last.data(), out + whole, block_size_);
    mbedtls_platform_zeroize(last.data(), last.size());
  }
  pending_.clear();
  *out_len = static_cast<CK_ULONG>(size);
  finish();
  return CKR_OK;
}

CK_RV pkcs11_soft_block_cipher_ctx::decrypt_final(CK_BYTE* out, CK_ULONG* out_len) {
  if (out_len == nullptr) return CKR_ARGUMENTS_BAD;
  if (CK_RV rv = require_running(); rv != CKR_OK) return rv;
  const std::size_t r = pending_.size();
  // Decryption input must be whole blocks in every mode.
  if (r % block_size_ != 0) return CKR_DATA_LEN_RANGE;
  if (mode_ != mode::cbc_pad) {
    if (auto answer = size_answer(out, out_len, static_cast<CK_ULONG>(r))) return *answer;
    if (r > 0) process(pending_.unread().data(), out, r);
    pending_.clear();
    *out_len = static_cast<CK_ULONG>(r);
    finish();
    return CKR_OK;
  }
  // Padded ciphertext is never empty: there is always a padding block.
  if (r == 0) return CKR_ENCRYPTED_DATA_LEN_RANGE;
  // The plaintext length comes from the last block before anything is written, so the size can be
  // answered and the padding judged first.
  const std::optional<std::size_t> plain = unpadded_length(pending_.unread());
  if (plain) {
    if (auto answer = size_answer(out, out_len, static_cast<CK_ULONG>(*plain))) return *answer;
  } else if (out == nullptr) {
    *out_len = static_cast<CK_ULONG>(r);
    // When the padding is bad and there is no buffer, the reply is the ciphertext length, pending_
    // is kept, and the error comes when the bytes are asked for.
    return CKR_OK;
  } else {
    pending_.clear();
    return CKR_ENCRYPTED_DATA_INVALID;
  }

  // All blocks but the last go straight to out; the last is decrypted into a local block and only
  // its plaintext is copied, so 32 buffered bytes with pad 4 give lead 16 and 12 bytes copied.
  const std::size_t lead = r - block_size_;
  if (lead > 0) process(pending_.unread().data(), out, lead);
  std::array<std::uint8_t, max_block_size> last{};
  process(pending_.unread().data() + lead, last.data(), block_size_);
  pending_.clear();
  std::memcpy(out + lead, last.data(), *plain - lead);
  mbedtls_platform_zeroize(last.data(), last.size());
  *out_len = static_cast<CK_ULONG>(*plain);
  finish();
  return CKR_OK;
}

CK_RV pkcs11_soft_block_cipher_ctx::encrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out,
                                            CK_ULONG* out_len) {
  if (out_len == nullptr) return CKR_ARGUMENTS_BAD;
  const std::uint64_t partial = data_len % block_size_;
  if (mode_ != mode::cbc_pad && partial != 0) return CKR_DATA_LEN_RANGE;
  // The full size is known up front, so a size query never reaches update; for example, CBC_PAD
  // with block 16 and 20 bytes gives 32.
  const std::uint64_t size = mode_ == mode::cbc_pad ? data_len - partial + block_size_ : data_len;
  if (size > static_cast<CK_ULONG>(-1)) return CKR_DATA_LEN_RANGE;
  if (auto answer = size_answer(out, out_len, static_cast<CK_ULONG>(size))) return *answer;
  // Update may use all the room, and final gets whatever update left.
  CK_ULONG first = *out_len;
  if (CK_RV rv = encrypt_update(data, data_len, out, &first); rv != CKR_OK) return rv;
  CK_ULONG second = *out_len - first;
  if (CK_RV rv = encrypt_final(out + first, &second); rv != CKR_OK) return rv;
  *out_len = first + second;
  return CKR_OK;
}

CK_RV pkcs11_soft_block_cipher_ctx::decrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out,
                                            CK_ULONG* out_len) {
  if (out_len == nullptr || (data == nullptr && data_len != 0)) return CKR_ARGUMENTS_BAD;
  if (data_len % block_size_ != 0) return CKR_DATA_LEN_RANGE;
  CK_ULONG size = data_len;
  // A padded plaintext's length, known before anything is written (when no
  // update has left input behind).
  if (mode_ == mode::cbc_pad && data_len != 0 && pending_.size() == 0) {
    // With bad padding the size stays data_len, and decrypt_final then reports
    // CKR_ENCRYPTED_DATA_INVALID.
    if (auto plain = unpadded_length({data, data_len})) size = static_cast<CK_ULONG>(*plain);
  }
  if (auto answer = size_answer(out, out_len, size)) return *answer;
  CK_ULONG first = *out_len;
  if (CK_RV rv = decrypt_update(data, data_len, out, &first); rv != CKR_OK) return rv;
  CK_ULONG second = *out_len - first;
  if (CK_RV rv = decrypt_final(out + first, &second); rv != CKR_OK) return rv;
  *out_len = first + second;
  return CKR_OK;
}

std::optional<std::size_t> pkcs11_soft_block_cipher_ctx::unpadded_length(std::span<const std::uint8_t> cipher) {
  const std::size_t b = block_size_;
  if (cipher.empty() || cipher.size() % b != 0) return std::nullopt;
  // CBC decrypts the last block against the one before it, or against the
  // chaining value when it is the only one.
  const std::array<std::uint8_t, max_block_size> saved = iv_;
  if (cipher.size() >= 2 * b) std::copy_n(cipher.end() - static_cast<std::ptrdiff_t>(2 * b), b, iv_.begin());
  std::array<std::uint8_t, max_block_size> last{};
  process(cipher.data() + cipher.size() - b, last.data(), b);
  iv_ = saved;
  // PKCS#7: p in 1..B and the last p bytes all p; judged without early exit.
  const std::uint8_t p = last[b - 1];
  // A pad of 0 or above B is bad, and min(p, b) keeps the checked range inside the block; with b
  // 16 and p 3, positions 13 to 15 must each hold 3.
  unsigned bad = static_cast<unsigned>(p == 0) | static_cast<unsigned>(p > b);
  for (std::size_t i = 0; i < b; ++i) {
    const bool in_pad = i >= b - std::min<std::size_t>(p, b);
    bad |= static_cast<unsigned>(in_pad && last[i] != p);
  }
  mbedtls_platform_zeroize(last.data(), last.size());
  if (bad != 0) return std::nullopt;
  // For example, 32 bytes ending in pad 4 give 28.
  return cipher.size() - p;
}

CK_RV pkcs11_soft_block_cipher_ctx::generate_key() {
  // Needs the new key object and the host for random bytes; generated_ gives the allowed lengths.
  if (!key_ || host_ == nullptr) return CKR_GENERAL_ERROR;
  return generate_secret_value(*key_, *host_, generated_);
}

CK_RV pkcs11_soft_block_cipher_ctx::wrap_value(const pkcs11_object& key, CK_BYTE* out, CK_ULONG* out_len) {
  // Starts a fresh encryption from this context's mechanism, so a CBC IV parameter is checked
  // here.
  if (CK_RV rv = encrypt_init(); rv != CKR_OK) return rv;
  const auto* record = key.find_attribute(CKA_VALUE);
  if (record == nullptr) return CKR_ATTRIBUTE_TYPE_INVALID;
  return encrypt(record->bytes().data(), record->length(), out, out_len);
}

CK_RV pkcs11_soft_block_cipher_ctx::unwrap_value(const CK_BYTE* wrapped, CK_ULONG wrapped_len,
                                                 pkcs11_object& new_key) {
  if (CK_RV rv = decrypt_init(); rv != CKR_OK) return rv;
  // The buffer holds at least one byte so it exists even for empty input; the plaintext is never
  // longer than the ciphertext, so wrapped_len bytes are enough room.
  secret_bytes plain(std::max<std::size_t>(wrapped_len, 1));
  CK_ULONG n = wrapped_len;
  if (CK_RV rv = decrypt(wrapped, wrapped_len, plain.data(), &n); rv != CKR_OK) return rv;
  // The new object's class decides how the bytes are used: as DER for an RSA private key, or as
  // the raw value of a secret key.
  switch (new_key.object_class()) {
    case CKO_PRIVATE_KEY:
      return rsa_private_key_from_der(plain.first(n), new_key);
    case CKO_SECRET_KEY:
      new_key.set_attribute(CKA_VALUE, plain.data(), n);
      return CKR_OK;
    default:
      return CKR_WRAPPING_KEY_TYPE_INCONSISTENT;
  }
}

}  // namespace vt

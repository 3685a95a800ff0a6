/*
 * Maps card algorithm identifiers to mbed TLS digest types and drives one mbed TLS message-digest
 * context through start, update and finish. A static one-shot digest sits alongside. size_ also
 * serves as the started flag: it is zero until start() fully succeeds, and while it is zero
 * update() and finish() do nothing.
 */
#include "pkcs11/mechanisms/card_hash.h"

#include "pkcs11/mechanisms/pkcs11_algo.h"

namespace vt {

mbedtls_md_type_t card_hash::md_type(std::uint32_t card_algorithm_id) {
  switch (card_algorithm_id) {
    case card_algorithm::md5: return MBEDTLS_MD_MD5;
    case card_algorithm::sha1: return MBEDTLS_MD_SHA1;
    case card_algorithm::sha224: return MBEDTLS_MD_SHA224;
    case card_algorithm::sha256: return MBEDTLS_MD_SHA256;
    case card_algorithm::sha384: return MBEDTLS_MD_SHA384;
    case card_algorithm::sha512: return MBEDTLS_MD_SHA512;
    default: return MBEDTLS_MD_NONE;
  }
}

std::size_t card_hash::size_of(std::uint32_t card_algorithm_id) {
  const mbedtls_md_info_t* info = mbedtls_md_info_from_type(md_type(card_algorithm_id));
  return info == nullptr ? 0 : mbedtls_md_get_size(info);
}

CK_RV card_hash::start(std::uint32_t card_algorithm_id) {
  // Freeing and then re-initialising drops any earlier setup, so start() works on a used object.
  // size_ is cleared first, so a failure in any later step leaves the hash not started.
  mbedtls_md_free(&md_);
  mbedtls_md_init(&md_);
  size_ = 0;
  const mbedtls_md_info_t* info = mbedtls_md_info_from_type(md_type(card_algorithm_id));
  if (info == nullptr) return CKR_MECHANISM_INVALID;
  if (mbedtls_md_setup(&md_, info, 0) != 0) return CKR_HOST_MEMORY;
  if (mbedtls_md_starts(&md_) != 0) return CKR_FUNCTION_FAILED;
  // size_ is set only after setup and starts succeed, so started() is true only for a usable
  // context.
  size_ = mbedtls_md_get_size(info);
  return CKR_OK;
}

void card_hash::update(std::span<const std::uint8_t> bytes) {
  if (size_ != 0 && !bytes.empty()) (void)mbedtls_md_update(&md_, bytes.data(), bytes.size());
}

void card_hash::finish(std::span<std::uint8_t> out) {
  // An output shorter than the digest gets nothing written, and the running state is kept. For
  // example, a 20-byte span for SHA-256 (32 bytes) is ignored without error.
  if (size_ == 0 || out.size() < size_) return;
  (void)mbedtls_md_finish(&md_, out.data());
  (void)mbedtls_md_starts(&md_);
}

CK_RV card_hash::digest(std::uint32_t card_algorithm_id, std::span<const std::uint8_t> data,
                        std::span<std::uint8_t> out) {
  const mbedtls_md_info_t* info = mbedtls_md_info_from_type(md_type(card_algorithm_id));
  if (info == nullptr) return CKR_MECHANISM_INVALID;
  // The length is checked against the chosen digest's size, not the largest one. A 32-byte buffer
  // is enough for SHA-256 but gives CKR_BUFFER_TOO_SMALL for SHA-384.
  if (out.size() < mbedtls_md_get_size(info)) return CKR_BUFFER_TOO_SMALL;
  return mbedtls_md(info, data.data(), data.size(), out.data()) == 0 ? CKR_OK : CKR_FUNCTION_FAILED;
}

}  // namespace vt

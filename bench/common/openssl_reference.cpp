/*
 * Wraps OpenSSL's EVP digest, HMAC and cipher calls, either returning the result as a byte vector
 * or writing it into caller memory, with an empty vector or false on any failure. Digest and
 * cipher objects come from per-thread caches that hold only the most recently used name, so
 * alternating names fetch again on each call.
 */
#include "bench/common/openssl_reference.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>

namespace vt::bench {
namespace {

struct evp_md_free {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct evp_cipher_free {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
struct evp_cipher_ctx_free {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Fetched once per name and kept: the lookup is not what is measured.
const EVP_MD* md_named(const std::string& name) {
  // Only the last name is kept; a failed fetch leaves md null, so the next call fetches again
  // whatever name it asks for.
  static thread_local std::string last;
  static thread_local std::unique_ptr<EVP_MD, evp_md_free> md;
  if (!md || last != name) {
    md.reset(EVP_MD_fetch(nullptr, name.c_str(), nullptr));
    last = name;
  }
  return md.get();
}

const EVP_CIPHER* cipher_named(const std::string& name) {
  static thread_local std::string last;
  static thread_local std::unique_ptr<EVP_CIPHER, evp_cipher_free> cipher;
  if (!cipher || last != name) {
    cipher.reset(EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr));
    last = name;
  }
  return cipher.get();
}

}  // namespace

bool openssl_digest_into(const std::string& digest, std::span<const std::uint8_t> data, std::uint8_t* out) {
  const EVP_MD* md = md_named(digest);
  unsigned len = 0;
  // out must have room for the digest's full size, e.g. 32 bytes for SHA256; the written length is
  // not passed back.
  return md != nullptr && EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) == 1;
}

bytes openssl_digest(const std::string& digest, std::span<const std::uint8_t> data) {
  const EVP_MD* md = md_named(digest);
  if (md == nullptr) return {};
  bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
  return openssl_digest_into(digest, data, out.data()) ? out : bytes{};
}

bytes openssl_hmac(const std::string& digest, std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  const EVP_MD* md = md_named(digest);
  if (md == nullptr) return {};
  // The buffer starts at the largest digest size and is cut to the length HMAC reports.
  bytes out(EVP_MAX_MD_SIZE);
  unsigned len = 0;
  if (HMAC(md, key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &len) == nullptr)
    return {};
  out.resize(len);
  return out;
}

bool openssl_encrypt_into(const std::string& cipher, std::span<const std::uint8_t> key,
                          std::span<const std::uint8_t> iv, std::span<const std::uint8_t> data, std::uint8_t* out) {
  const EVP_CIPHER* c = cipher_named(cipher);
  std::unique_ptr<EVP_CIPHER_CTX, evp_cipher_ctx_free> ctx(EVP_CIPHER_CTX_new());
  int len = 0, last = 0;
  // Padding is switched off, so in a block mode data must be a whole number of blocks or
  // EVP_EncryptFinal_ex fails; with whole blocks the final call adds no bytes.
  return c != nullptr && ctx &&
         EVP_EncryptInit_ex(ctx.get(), c, nullptr, key.data(), iv.empty() ? nullptr : iv.data()) == 1 &&
         EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
         EVP_EncryptUpdate(ctx.get(), out, &len, data.data(), static_cast<int>(data.size())) == 1 &&
         EVP_EncryptFinal_ex(ctx.get(), out + len, &last) == 1;
}

bytes openssl_encrypt(const std::string& cipher, std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                      std::span<const std::uint8_t> data) {
  // The 32 spare bytes give the update and final calls room; without padding the ciphertext is
  // exactly as long as data, hence the resize.
  bytes out(data.size() + 32);
  if (!openssl_encrypt_into(cipher, key, iv, data, out.data())) return {};
  out.resize(data.size());
  return out;
}

}  // namespace vt::bench

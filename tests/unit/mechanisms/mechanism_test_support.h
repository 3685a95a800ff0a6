/*
 * Helpers the mechanism tests share: byte builders, a host whose FIPS answer and random bytes come
 * from settable fields, key objects built from a raw value, and drivers that run a context in one
 * call or in chunks. A test usually builds a key with secret_key, wraps it in op together with a
 * fake_host, and passes *op.ctx to run_single or run_parts. It then compares the returned result
 * with the expected code and bytes. op keeps the mechanism parameter bytes alive, because the
 * CK_MECHANISM it hands to create_context points into them.
 */
#pragma once
// Fixtures of the mechanism tests: a stand-in token, key objects and
// contexts made through the factory, byte helpers.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkcs11/mechanisms/pkcs11_context_factory.h"
#include "pkcs11/mechanisms/pkcs11_key_ctx.h"
#include "pkcs11/mechanisms/pkcs11_mechanism_host.h"
#include "pkcs11/objects/pkcs11_object.h"
#include "tests/support/test_bytes.h"

namespace vt::test {

// The characters are copied with no terminating zero, so text("ab") gives exactly two bytes.
inline bytes text(std::string_view s) { return bytes(s.begin(), s.end()); }

// This forwards to lcg_bytes with a default seed of 7, so most tests give only the length they
// need.
inline bytes pattern(std::size_t n, std::uint32_t seed = 7) { return lcg_bytes(n, seed); }

// The token as the mechanism layer sees it.
struct fake_host final : pkcs11_mechanism_host {
  // read_fips_mode reports fips and returns fips_result even when that is a failure code;
  // fips_reads counts the calls so a test can check whether the layer asked at all.
  bool fips = false;
  CK_RV fips_result = CKR_OK;
  int fips_reads = 0;
  // When random_result is not CKR_OK, generate_random returns it at once and writes nothing.
  CK_RV random_result = CKR_OK;
  // Each byte handed out takes next_random and then increments it. A first request for 3 bytes
  // gives 0x10, 0x11 and 0x12, and the next request starts at 0x13.
  CK_BYTE next_random = 0x10;

  CK_RV read_fips_mode(bool& on) override {
    ++fips_reads;
    on = fips;
    return fips_result;
  }
  CK_RV generate_random(std::span<CK_BYTE> out) override {
    if (random_result != CKR_OK) return random_result;
    for (auto& b : out) b = next_random++;
    return CKR_OK;
  }
};

// Only class, token flag and CKA_VALUE are set; usage flags such as CKA_ENCRYPT are left to
// callers, as usable_key does in the session tests.
inline std::shared_ptr<pkcs11_object> key_object(CK_OBJECT_CLASS cls, const bytes& value, bool token = false) {
  auto key = std::make_shared<pkcs11_object>();
  key->select_class(cls);
  key->set_ulong(CKA_CLASS, cls);
  key->set_flag(CKA_TOKEN, token);
  key->set_attribute(CKA_VALUE, value.data(), static_cast<CK_ULONG>(value.size()));
  return key;
}

// The result is a session object unless token is true.
inline std::shared_ptr<pkcs11_object> secret_key(const bytes& value, bool token = false) {
  return key_object(CKO_SECRET_KEY, value, token);
}

// A context from the factory; the parameter bytes live as long as it.
struct op {
  // mechanism.pParameter points into this vector, so it must not be resized or reassigned while
  // ctx may still read the parameter.
  bytes param;
  CK_MECHANISM mechanism{};
  std::unique_ptr<pkcs11_key_ctx> ctx;

  op(pkcs11_mechanism_host& host, CK_MECHANISM_TYPE type, std::shared_ptr<pkcs11_object> key, bytes parameter = {},
     bool null_parameter = false)
      : param(std::move(parameter)) {
    mechanism.mechanism = type;
    // An empty param gives a null pointer. null_parameter forces a null pointer while
    // ulParameterLen keeps the byte count, so a test can pass, for example, a length of 16 with no
    // data.
    mechanism.pParameter = param.empty() || null_parameter ? nullptr : param.data();
    mechanism.ulParameterLen = static_cast<CK_ULONG>(param.size());
    // The factory is called last, once mechanism is fully filled in; the key is moved into it.
    ctx = create_context(mechanism, std::move(key), host);
  }
  pkcs11_key_ctx* operator->() const { return ctx.get(); }
};

// out holds only the bytes produced by calls that returned CKR_OK.
struct result {
  CK_RV rv;
  bytes out;
};

// Single-part encryption or decryption into a buffer of the queried size.
inline result run_single(pkcs11_key_ctx& ctx, bool encrypting, const bytes& in) {
  auto call = [&](CK_BYTE* out, CK_ULONG* n) {
    return encrypting ? ctx.encrypt(in.data(), static_cast<CK_ULONG>(in.size()), out, n)
                      : ctx.decrypt(in.data(), static_cast<CK_ULONG>(in.size()), out, n);
  };
  CK_ULONG n = 0;
  // The first call passes a null output and acts as a size query, leaving the needed length in n.
  // If it fails, no second call is made and the output is empty.
  if (CK_RV rv = call(nullptr, &n); rv != CKR_OK) return {rv, {}};
  bytes out(n);
  // n is rewritten with the length actually produced, which may be less than the queried size; out
  // is cut to it, or emptied on failure.
  CK_RV rv = call(out.data(), &n);
  out.resize(rv == CKR_OK ? n : 0);
  return {rv, out};
}

// Multi-part: updates of `chunk` bytes, then the final step.
inline result run_parts(pkcs11_key_ctx& ctx, bool encrypting, const bytes& in, std::size_t chunk) {
  bytes out;
  // Empty input still gets one update of length 0, and the break at the end of the body stops the
  // loop there. With 20 bytes and a chunk of 16, the updates take 16 bytes and then 4.
  for (std::size_t at = 0; at < in.size() || (in.empty() && at == 0); at += chunk) {
    const std::size_t len = std::min(chunk, in.size() - at);
    // The 64 spare bytes leave room for an update that releases more output than the input it was
    // given.
    bytes piece(len + 64);
    auto n = static_cast<CK_ULONG>(piece.size());
    CK_RV rv = encrypting ? ctx.encrypt_update(in.data() + at, static_cast<CK_ULONG>(len), piece.data(), &n)
                          : ctx.decrypt_update(in.data() + at, static_cast<CK_ULONG>(len), piece.data(), &n);
    // On failure the output gathered so far is returned with the error, and the final step is not
    // called.
    if (rv != CKR_OK) return {rv, out};
    out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
    if (in.empty()) break;
  }
  bytes last(64);
  auto n = static_cast<CK_ULONG>(last.size());
  CK_RV rv = encrypting ? ctx.encrypt_final(last.data(), &n) : ctx.decrypt_final(last.data(), &n);
  if (rv == CKR_OK) out.insert(out.end(), last.begin(), last.begin() + static_cast<std::ptrdiff_t>(n));
  return {rv, out};
}

}  // namespace vt::test

/*
 * Runs RC4 for a mechanism context: stream_init reads the key's CKA_VALUE into a 256-byte buffer
 * and sets up the mbed TLS arc4 state. After that, each update or one-shot call XORs the next
 * key-stream bytes into out, so on success the output is as long as the input. generate_key passes
 * the key object and host to the shared secret-value generator.
 */
#include "pkcs11/mechanisms/pkcs11_soft_rc4_ctx.h"

#include "pkcs11/mechanisms/attribute_read.h"
#include "pkcs11/mechanisms/key_buffer.h"
#include "pkcs11/mechanisms/secret_key_generation.h"
#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

pkcs11_soft_rc4_ctx::pkcs11_soft_rc4_ctx(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key,
                                         pkcs11_mechanism_host* host)
    : pkcs11_key_ctx(mechanism), key_(std::move(key)), host_(host) {
  mbedtls_arc4_init(&rc4_);
}

pkcs11_soft_rc4_ctx::~pkcs11_soft_rc4_ctx() { mbedtls_arc4_free(&rc4_); }

CK_RV pkcs11_soft_rc4_ctx::stream_init() {
  if (!key_) return CKR_KEY_HANDLE_INVALID;
  // The context serves CKM_RC4 alone; any other type never keys the stream.
  if (mechanism().type != CKM_RC4) return CKR_MECHANISM_INVALID;
  key_buffer<256> secret;
  if (CK_RV rv = read_attribute(*key_, CKA_VALUE, secret.room(), secret.length); rv != CKR_OK) return rv;
  if (secret.length == 0) return CKR_KEY_SIZE_RANGE;  // the schedule needs at least one key byte
  mbedtls_arc4_setup(&rc4_, secret.data(), static_cast<unsigned>(secret.length));
  start();
  return CKR_OK;
}

CK_RV pkcs11_soft_rc4_ctx::xor_stream(const CK_BYTE* in, CK_ULONG in_len, CK_BYTE* out, CK_ULONG* out_len) {
  if (out_len == nullptr || (in == nullptr && in_len != 0)) return CKR_ARGUMENTS_BAD;
  // size_answer may end the call early, returning its own code, before any key stream is used.
  if (auto answer = size_answer(out, out_len, in_len)) return *answer;
  if (in_len > 0) mbedtls_arc4_crypt(&rc4_, in_len, in, out);
  *out_len = in_len;
  return CKR_OK;
}

CK_RV pkcs11_soft_rc4_ctx::encrypt_update(const CK_BYTE* part, CK_ULONG part_len, CK_BYTE* out, CK_ULONG* out_len) {
  if (CK_RV rv = require_running(); rv != CKR_OK) return rv;
  return xor_stream(part, part_len, out, out_len);
}

CK_RV pkcs11_soft_rc4_ctx::encrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len) {
  if (!active()) return CKR_OPERATION_NOT_INITIALIZED;  // no key stream without an init
  return xor_stream(data, data_len, out, out_len);
}

CK_RV pkcs11_soft_rc4_ctx::encrypt_final(CK_BYTE* out, CK_ULONG* out_len) {
  if (out_len == nullptr) return CKR_ARGUMENTS_BAD;
  *out_len = 0;
  if (out != nullptr) finish();
  return CKR_OK;
}

CK_RV pkcs11_soft_rc4_ctx::generate_key() {
  if (!key_ || host_ == nullptr) return CKR_GENERAL_ERROR;
  return generate_secret_value(*key_, *host_, {std::nullopt, {}});
}

}  // namespace vt

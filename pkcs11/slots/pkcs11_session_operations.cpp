/*
 * Each call reaches its context through the slot that `slot_of` picks for its kind. `init` asks
 * the factory for a context, appends it to `contexts_`, which owns it, and points the slot at it
 * only after its init succeeds. The data calls then find that context through `running_ctx`, which
 * also checks that the slot was started for the same kind. A finishing call hands the step's
 * result to `settle`, which may call `end` to remove the context from the list and empty the slot.
 * An update call leaves the slot as it is.
 */
#include <utility>

#include "pkcs11/slots/pkcs11_session_operations.h"

#include "pkcs11/mechanisms/attribute_read.h"
#include "pkcs11/mechanisms/key_buffer.h"
#include "pkcs11/mechanisms/pkcs11_context_factory.h"
#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

namespace {

mechanism_use use_of(pkcs11_session_operations::kind what) {
  using kind = pkcs11_session_operations::kind;
  switch (what) {
    case kind::encrypt: return mechanism_use::encrypt;
    case kind::decrypt: return mechanism_use::decrypt;
    case kind::sign: return mechanism_use::sign;
    case kind::verify: return mechanism_use::verify;
    // Digest breaks out to the return below, so every value of `kind` reaches a return.
    case kind::digest: break;
  }
  return mechanism_use::digest;
}

}  // namespace

pkcs11_session_operations::slot& pkcs11_session_operations::slot_of(kind what) {
  // The const_cast only takes away the const that std::as_const added; `*this` is non-const here.
  return const_cast<slot&>(std::as_const(*this).slot_of(what));
}

const pkcs11_session_operations::slot& pkcs11_session_operations::slot_of(kind what) const {
  // Encrypt and decrypt share `cipher_`, and sign and verify share `signature_`. For example,
  // after a decrypt init, `cipher_.started` is decrypt, so `running(kind::encrypt)` is false even
  // though `cipher_.ctx` is set.
  switch (what) {
    case kind::encrypt:
    case kind::decrypt: return cipher_;
    case kind::sign:
    case kind::verify: return signature_;
    case kind::digest: break;
  }
  return digest_;
}

bool pkcs11_session_operations::running(kind what) const {
  const slot& s = slot_of(what);
  // A context alone is not enough. The slot must also have been started for this exact kind.
  return s.ctx != nullptr && s.started == what;
}

pkcs11_key_ctx* pkcs11_session_operations::running_ctx(kind what) {
  return running(what) ? slot_of(what).ctx : nullptr;
}

void pkcs11_session_operations::end(kind what) {
  slot& s = slot_of(what);
  // Removing the context from `contexts_` destroys it. The slot pointer is cleared so that the
  // next init finds the slot empty.
  contexts_.remove(s.ctx);
  s.ctx = nullptr;
}

CK_RV pkcs11_session_operations::settle(kind what, CK_RV rv, bool size_query) {
  // Two results keep the operation: CKR_BUFFER_TOO_SMALL, and CKR_OK on a size query. For example,
  // C_Encrypt with a null `out` that returns CKR_OK keeps it, so the caller can call again with a
  // buffer. Any other result, errors included, ends it.
  if (rv == CKR_BUFFER_TOO_SMALL || (rv == CKR_OK && size_query)) return rv;
  end(what);
  return rv;
}

template <class Step>
CK_RV pkcs11_session_operations::finishing(kind what, bool size_query, Step&& step) {
  pkcs11_key_ctx* ctx = running_ctx(what);
  // This returns without calling `settle`, so an operation of the slot's other kind is left
  // running.
  if (ctx == nullptr) return CKR_OPERATION_NOT_INITIALIZED;
  return settle(what, step(*ctx), size_query);
}

template <class Step>
CK_RV pkcs11_session_operations::continuing(kind what, Step&& step) {
  pkcs11_key_ctx* ctx = running_ctx(what);
  return ctx ? step(*ctx) : CKR_OPERATION_NOT_INITIALIZED;
}

CK_RV pkcs11_session_operations::init(kind what, const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key,
                                      pkcs11_mechanism_host& host) {
  slot& s = slot_of(what);
  // Any context in the slot blocks an init, even one of the other kind. C_EncryptInit while
  // decrypting gives CKR_OPERATION_ACTIVE.
  if (s.ctx != nullptr) return CKR_OPERATION_ACTIVE;
  if (what != kind::digest && !key) return CKR_KEY_HANDLE_INVALID;
  if (what == kind::encrypt || what == kind::decrypt) {
    // The mechanism parameter is checked before the factory is called, so a bad parameter never
    // creates a context.
    if (CK_RV rv = check_mechanism_parameter(mechanism); rv != CKR_OK) return rv;
  }
  CK_RV made_rv = CKR_OK;
  // On failure the factory returns nothing and leaves its reason in `made_rv`.
  auto made = create_context(mechanism, use_of(what), std::move(key), host, made_rv);
  if (!made) return made_rv;
  // The context joins the list before its init runs. The init then works on the object that the
  // list owns.
  pkcs11_key_ctx* ctx = contexts_.append(std::move(made));
  // This stays the result only if `what` matches none of the cases.
  CK_RV rv = CKR_MECHANISM_INVALID;
  switch (what) {
    case kind::encrypt: rv = ctx->encrypt_init(); break;
    case kind::decrypt: rv = ctx->decrypt_init(); break;
    case kind::digest: rv = ctx->digest_init(); break;
    case kind::sign: rv = ctx->sign_init(); break;
    case kind::verify: rv = ctx->verify_init(); break;
  }
  if (rv != CKR_OK) {
    // A context whose init failed is removed at once, so `contexts()` counts only running
    // operations and the slot stays empty.
    contexts_.remove(ctx);
    return rv;
  }
  // The slot is filled only here, after a successful init.
  s.ctx = ctx;
  s.started = what;
  return CKR_OK;
}

CK_RV pkcs11_session_operations::encrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len) {
  return finishing(kind::encrypt, out == nullptr,
                   [&](pkcs11_key_ctx& ctx) { return ctx.encrypt(data, data_len, out, out_len); });
}

CK_RV pkcs11_session_operations::encrypt_update(const CK_BYTE* part, CK_ULONG part_len, CK_BYTE* out,
                                                CK_ULONG* out_len) {
  return continuing(kind::encrypt,
                    [&](pkcs11_key_ctx& ctx) { return ctx.encrypt_update(part, part_len, out, out_len); });
}

CK_RV pkcs11_session_operations::encrypt_final(CK_BYTE* out, CK_ULONG* out_len) {
  return finishing(kind::encrypt, out == nullptr,
                   [&](pkcs11_key_ctx& ctx) { return ctx.encrypt_final(out, out_len); });
}

CK_RV pkcs11_session_operations::decrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len) {
  return finishing(kind::decrypt, out == nullptr,
                   [&](pkcs11_key_ctx& ctx) { return ctx.decrypt(data, data_len, out, out_len); });
}

CK_RV pkcs11_session_operations::decrypt_update(const CK_BYTE* part, CK_ULONG part_len, CK_BYTE* out,
                                                CK_ULONG* out_len) {
  return continuing(kind::decrypt,
                    [&](pkcs11_key_ctx& ctx) { return ctx.decrypt_update(part, part_len, out, out_len); });
}

CK_RV pkcs11_session_operations::decrypt_final(CK_BYTE* out, CK_ULONG* out_len) {
  return finishing(kind::decrypt, out == nullptr,
                   [&](pkcs11_key_ctx& ctx) { return ctx.decrypt_final(out, out_len); });
}

CK_RV pkcs11_session_operations::digest(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len) {
  return finishing(kind::digest, out == nullptr,
                   [&](pkcs11_key_ctx& ctx) { return ctx.digest(data, data_len, out, out_len); });
}

CK_RV pkcs11_session_operations::digest_update(const CK_BYTE* part, CK_ULONG part_len) {
  return continuing(kind::digest, [&](pkcs11_key_ctx& ctx) { return ctx.digest_update(part, part_len); });
}

CK_RV pkcs11_session_operations::digest_final(CK_BYTE* out, CK_ULONG* out_len) {
  return finishing(kind::digest, out == nullptr,
                   [&](pkcs11_key_ctx& ctx) { return ctx.digest_final(out, out_len); });
}

CK_RV pkcs11_session_operations::digest_key(const pkcs11_object& key) {
  key_buffer<256> secret;
  // The key's value is read before the running digest is looked up. An unreadable value, or one
  // over 256 bytes, returns the read's error even when no digest is running.
  if (CK_RV rv = read_attribute(key, CKA_VALUE, secret.room(), secret.length); rv != CKR_OK) return rv;
  return continuing(kind::digest,
                    [&](pkcs11_key_ctx& ctx) { return ctx.digest_update(secret.data(), secret.length); });
}

CK_RV pkcs11_session_operations::sign(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* signature,
                                      CK_ULONG* signature_len) {
  return finishing(kind::sign, signature == nullptr,
                   [&](pkcs11_key_ctx& ctx) { return ctx.sign(data, data_len, signature, signature_len); });
}

CK_RV pkcs11_session_operations::sign_update(const CK_BYTE* part, CK_ULONG part_len) {
  return continuing(kind::sign, [&](pkcs11_key_ctx& ctx) { return ctx.sign_update(part, part_len); });
}

CK_RV pkcs11_session_operations::sign_final(CK_BYTE* signature, CK_ULONG* signature_len) {
  return finishing(kind::sign, signature == nullptr,
                   [&](pkcs11_key_ctx& ctx) { return ctx.sign_final(signature, signature_len); });
}

CK_RV pkcs11_session_operations::verify(const CK_BYTE* data, CK_ULONG data_len, const CK_BYTE* signature,
                                        CK_ULONG signature_len) {
  // A null signature counts as a size query. CKR_OK then keeps the verification running.
  return finishing(kind::verify, signature == nullptr,
                   [&](pkcs11_key_ctx& ctx) { return ctx.verify(data, data_len, signature, signature_len); });
}

CK_RV pkcs11_session_operations::verify_update(const CK_BYTE* part, CK_ULONG part_len) {
  return continuing(kind::verify, [&](pkcs11_key_ctx& ctx) { return ctx.verify_update(part, part_len); });
}

CK_RV pkcs11_session_operations::verify_final(const CK_BYTE* signature, CK_ULONG signature_len) {
  return finishing(kind::verify, signature == nullptr,
                   [&](pkcs11_key_ctx& ctx) { return ctx.verify_final(signature, signature_len); });
}

}  // namespace vt

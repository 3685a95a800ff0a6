// pkcs11_session_operations: the cryptographic operations of one session:
// every context the session made, and its three operation slots (digest;
// encryption or decryption; signing or verification).
//
// Rules:
//  - an init fills an empty slot only: the context is made by the factory
//    and kept only when its init succeeds;
//  - single-part and final calls end the operation (the context is
//    destroyed) unless they return CKR_BUFFER_TOO_SMALL or answer a size
//    query (CKR_OK with a null output; for verification a null signature);
//  - update calls never end the operation;
//  - a call of the other kind of a shared slot (C_Encrypt while decrypting,
//    C_Verify while signing) finds no operation and leaves it running;
#pragma once

#include <cstddef>
#include <memory>

#include <p11-kit/pkcs11.h>

#include "pkcs11/mechanisms/pkcs11_key_ctx.h"
#include "pkcs11/common/pkcs11_node_list.h"

namespace vt {

class pkcs11_mechanism_host;
class pkcs11_object;

class pkcs11_session_operations {
 public:
  enum class kind : unsigned char { encrypt, decrypt, digest, sign, verify };

  pkcs11_session_operations() = default;
  pkcs11_session_operations(const pkcs11_session_operations&) = delete;
  pkcs11_session_operations& operator=(const pkcs11_session_operations&) = delete;

  // Starts an operation. `key` is the object the caller found and the
  // authorisation check passed for the kind (none for digests).
  CK_RV init(kind what, const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key,
             pkcs11_mechanism_host& host);

  CK_RV encrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len);
  CK_RV encrypt_update(const CK_BYTE* part, CK_ULONG part_len, CK_BYTE* out, CK_ULONG* out_len);
  CK_RV encrypt_final(CK_BYTE* out, CK_ULONG* out_len);
  CK_RV decrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len);
  CK_RV decrypt_update(const CK_BYTE* part, CK_ULONG part_len, CK_BYTE* out, CK_ULONG* out_len);
  CK_RV decrypt_final(CK_BYTE* out, CK_ULONG* out_len);
  CK_RV digest(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len);
  CK_RV digest_update(const CK_BYTE* part, CK_ULONG part_len);
  CK_RV digest_final(CK_BYTE* out, CK_ULONG* out_len);
  // Feeds the key's CKA_VALUE (at most 256 bytes) to the running digest.
  CK_RV digest_key(const pkcs11_object& key);
  CK_RV sign(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* signature, CK_ULONG* signature_len);
  CK_RV sign_update(const CK_BYTE* part, CK_ULONG part_len);
  CK_RV sign_final(CK_BYTE* signature, CK_ULONG* signature_len);
  CK_RV verify(const CK_BYTE* data, CK_ULONG data_len, const CK_BYTE* signature, CK_ULONG signature_len);
  CK_RV verify_update(const CK_BYTE* part, CK_ULONG part_len);
  CK_RV verify_final(const CK_BYTE* signature, CK_ULONG signature_len);

  // Whether a slot holds a running operation of this kind.
  [[nodiscard]] bool running(kind what) const;
  // Contexts alive (running operations).
  [[nodiscard]] std::size_t contexts() const { return contexts_.size(); }

 private:
  struct slot {
    pkcs11_key_ctx* ctx = nullptr;
    kind started = kind::digest;
  };

  slot& slot_of(kind what);
  [[nodiscard]] const slot& slot_of(kind what) const;
  // The context running `what`, or null.
  pkcs11_key_ctx* running_ctx(kind what);
  // Ends the operation unless the result keeps it.
  CK_RV settle(kind what, CK_RV rv, bool size_query);
  // Runs a single-part or final step on the context running `what` and
  // settles the operation by its result.
  template <class Step>
  CK_RV finishing(kind what, bool size_query, Step&& step);
  // Runs an update step on the context running `what`; it stays running.
  template <class Step>
  CK_RV continuing(kind what, Step&& step);
  void end(kind what);

  pkcs11_node_list<pkcs11_key_ctx> contexts_;
  slot digest_;
  slot cipher_;
  slot signature_;
};

}  // namespace vt

// pkcs11_key_ctx: the base of every operation context. A session makes one
// context per operation through the factory (pkcs11_context_factory.h),
// calls the operations of its kind, and destroys it when the operation ends.
//
// Conventions of every final and single-part operation that produces output:
//  - a null output pointer asks for the size: it is stored, CKR_OK, nothing
//    consumed, no state changed;
//  - an output length below the size: the size is stored, CKR_BUFFER_TOO_SMALL,
//    no state changed;
//  - otherwise the work is done, the real length stored, and a successful
//    final step marks the context finished so later updates are refused.
//
// Base behaviour: an init of a kind the class does no work for returns
// CKR_MECHANISM_INVALID, so no context is ever running for an operation it
// cannot do; key management answers CKR_FUNCTION_NOT_SUPPORTED.
#pragma once

#include <optional>

#include <p11-kit/pkcs11.h>

#include "pkcs11/mechanisms/pkcs11_mechanism.h"

namespace vt {

class pkcs11_object;

class pkcs11_key_ctx {
 public:
  explicit pkcs11_key_ctx(const CK_MECHANISM& mechanism) : mechanism_(mechanism) {}
  pkcs11_key_ctx(const pkcs11_key_ctx&) = delete;
  pkcs11_key_ctx& operator=(const pkcs11_key_ctx&) = delete;
  virtual ~pkcs11_key_ctx() = default;

  virtual CK_RV encrypt_init();
  virtual CK_RV encrypt_update(const CK_BYTE* part, CK_ULONG part_len, CK_BYTE* out, CK_ULONG* out_len);
  virtual CK_RV encrypt_final(CK_BYTE* out, CK_ULONG* out_len);
  virtual CK_RV encrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len);

  virtual CK_RV decrypt_init();
  virtual CK_RV decrypt_update(const CK_BYTE* part, CK_ULONG part_len, CK_BYTE* out, CK_ULONG* out_len);
  virtual CK_RV decrypt_final(CK_BYTE* out, CK_ULONG* out_len);
  virtual CK_RV decrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len);

  virtual CK_RV digest_init();
  virtual CK_RV digest_update(const CK_BYTE* part, CK_ULONG part_len);
  virtual CK_RV digest_final(CK_BYTE* out, CK_ULONG* out_len);
  virtual CK_RV digest(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len);

  virtual CK_RV sign_init();
  virtual CK_RV sign_update(const CK_BYTE* part, CK_ULONG part_len);
  virtual CK_RV sign_final(CK_BYTE* signature, CK_ULONG* signature_len);
  virtual CK_RV sign(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* signature, CK_ULONG* signature_len);

  virtual CK_RV verify_init();
  virtual CK_RV verify(const CK_BYTE* data, CK_ULONG data_len, const CK_BYTE* signature, CK_ULONG signature_len);
  virtual CK_RV verify_update(const CK_BYTE* part, CK_ULONG part_len);
  virtual CK_RV verify_final(const CK_BYTE* signature, CK_ULONG signature_len);

  // Fills the key object given at construction.
  virtual CK_RV generate_key();
  // True when the new key must be stored on the token before generate_key
  // runs (a key the card makes under the record the store gives it).
  [[nodiscard]] virtual bool stores_before_generating() const { return false; }
  virtual CK_RV generate_key_pair(pkcs11_object& public_key, pkcs11_object& private_key);
  virtual CK_RV wrap_key(const pkcs11_object& key, CK_BYTE* out, CK_ULONG* out_len);
  virtual CK_RV unwrap_key(const CK_BYTE* wrapped, CK_ULONG wrapped_len, pkcs11_object& new_key);
  virtual CK_RV derive_key(pkcs11_object& new_key);

  [[nodiscard]] bool active() const { return active_; }
  [[nodiscard]] bool finished() const { return finished_; }
  [[nodiscard]] const pkcs11_mechanism& mechanism() const { return mechanism_; }

 protected:
  // CKR_OPERATION_NOT_INITIALIZED unless running (active and not finished).
  [[nodiscard]] CK_RV require_running() const {
    return active_ && !finished_ ? CKR_OK : CKR_OPERATION_NOT_INITIALIZED;
  }
  void start() {
    active_ = true;
    finished_ = false;
  }
  // A final step has completed.
  void finish() {
    if (!finished_) {
      active_ = false;
      finished_ = true;
    }
  }

  // The single-part sign and verify shared by the signing classes: init,
  // update, final; the first failing step's result.
  CK_RV sign_in_one(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* signature, CK_ULONG* signature_len);
  CK_RV verify_in_one(const CK_BYTE* data, CK_ULONG data_len, const CK_BYTE* signature, CK_ULONG signature_len);

  // A size query or an output buffer shorter than `size`, answered by the
  // conventions above (the size stored; CKR_OK or CKR_BUFFER_TOO_SMALL);
  // nullopt when the output fits and the work goes on.
  [[nodiscard]] static std::optional<CK_RV> size_answer(const CK_BYTE* out, CK_ULONG* out_len, CK_ULONG size) {
    if (out != nullptr && *out_len >= size) return std::nullopt;
    *out_len = size;
    return out == nullptr ? CKR_OK : CKR_BUFFER_TOO_SMALL;
  }

  // The final step of the digesting classes, whose output always has `size`
  // bytes: `write(out)` runs only once the output fits, and the context is
  // then finished.
  template <typename Write>
  CK_RV fixed_size_final(CK_BYTE* out, CK_ULONG* out_len, CK_ULONG size, Write write) {
    if (out_len == nullptr) return CKR_ARGUMENTS_BAD;
    if (CK_RV rv = require_running(); rv != CKR_OK) return rv;
    if (auto answer = size_answer(out, out_len, size)) return *answer;
    write(out);
    *out_len = size;
    finish();
    return CKR_OK;
  }
  // Their single-part digest: the data goes through digest_update only when
  // an output of `size` bytes fits, so a size query or a short buffer leaves
  // the operation as it was; then digest_final.
  CK_RV digest_in_one(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len, CK_ULONG size);

 private:
  bool active_ = false;
  bool finished_ = false;
  pkcs11_mechanism mechanism_;
};

}  // namespace vt

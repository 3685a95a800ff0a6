// pkcs11_session: one open session: its handle, slot, flags and state, and
// the operations and search it runs. It names its token only by slot ID; the
// call core looks the token up on every call and hands it in.
#pragma once

#include <p11-kit/pkcs11.h>

#include <memory>

#include "pkcs11/objects/pkcs11_access.h"
#include "pkcs11/objects/pkcs11_authorisation.h"
#include "pkcs11/common/pkcs11_vendor.h"
#include "pkcs11/slots/pkcs11_session_operations.h"

namespace vt {

class pkcs11_object;
class pkcs11_object_finder;
class pkcs11_session_mgr;
class pkcs11_token;

class pkcs11_session {
 public:
  // `owner` is the manager whose list holds the session; a login or logout
  // through the session moves every session of the slot along with it.
  pkcs11_session(pkcs11_session_mgr& owner, CK_SESSION_HANDLE handle, CK_SLOT_ID slot, CK_FLAGS flags,
                 CK_VOID_PTR application, CK_NOTIFY notify);
  ~pkcs11_session();
  pkcs11_session(const pkcs11_session&) = delete;
  pkcs11_session& operator=(const pkcs11_session&) = delete;

  [[nodiscard]] CK_SESSION_HANDLE handle() const noexcept { return handle_; }
  [[nodiscard]] CK_SLOT_ID slot_id() const noexcept { return slot_id_; }
  [[nodiscard]] CK_FLAGS flags() const noexcept { return flags_; }
  [[nodiscard]] CK_STATE state() const noexcept { return state_; }
  void set_state(CK_STATE state) noexcept { state_ = state; }
  [[nodiscard]] bool read_write() const noexcept { return (flags_ & CKF_RW_SESSION) != 0; }
  // Follows the token's login state (0 SO, 1 user, 2 nobody). A read-only
  // session cannot exist beside the SO: CKR_SESSION_READ_WRITE_SO_EXISTS and
  // the state stays as it was.
  CK_RV state_from_login(int login_state) noexcept;
  // Who may read, change and see objects through this session.
  [[nodiscard]] pkcs11_access_level access_level() const noexcept { return access_level_from_state(state_); }

  // The authorisation check (pkcs11/objects/pkcs11_authorisation.h) for this
  // session: every server that touches an existing object for a purpose
  // passes it first. authorise() judges an object the frame has found;
  // authorised_object() looks the handle up in the token's list as well.
  [[nodiscard]] CK_RV authorise(const pkcs11_object& object, object_use use,
                                const pkcs11_object* wrapping_key = nullptr) const {
    return vt::authorise(access_level(), object, use, wrapping_key);
  }
  [[nodiscard]] std::shared_ptr<pkcs11_object> authorised_object(pkcs11_token& t, CK_OBJECT_HANDLE handle,
                                                                 object_use use, CK_RV& rv,
                                                                 const pkcs11_object* wrapping_key = nullptr) const;
  [[nodiscard]] bool searching() const noexcept { return search_ != nullptr; }

  // Servers of the session-addressed exports, one per export. The frame has
  // checked its arguments and found the session, the token of its slot and,
  // where the export names one, the object.
  CK_RV init_pin(pkcs11_token& t, CK_UTF8CHAR_PTR pin, CK_ULONG pin_len);
  CK_RV set_pin(pkcs11_token& t, CK_UTF8CHAR_PTR old_pin, CK_ULONG old_len,
                CK_UTF8CHAR_PTR new_pin, CK_ULONG new_len);
  CK_RV get_session_info(pkcs11_token& t, CK_SESSION_INFO& info);
  CK_RV login(pkcs11_token& t, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG pin_len);
  CK_RV logout(pkcs11_token& t);

  CK_RV create_object(pkcs11_token& t, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count,
                      CK_OBJECT_HANDLE_PTR object);
  CK_RV copy_object(pkcs11_token& t, pkcs11_object& source, CK_ATTRIBUTE_PTR tmpl,
                    CK_ULONG count, CK_OBJECT_HANDLE_PTR object);
  CK_RV destroy_object(pkcs11_token& t, pkcs11_object& object);
  CK_RV get_object_size(pkcs11_token& t, pkcs11_object& object, CK_ULONG_PTR size);
  CK_RV get_attribute_value(pkcs11_token& t, pkcs11_object& object, CK_ATTRIBUTE_PTR tmpl,
                            CK_ULONG count);
  CK_RV set_attribute_value(pkcs11_token& t, pkcs11_object& object, CK_ATTRIBUTE_PTR tmpl,
                            CK_ULONG count);
  CK_RV find_objects_init(pkcs11_token& t, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count);
  // `t` is the token of the session's slot, null once it is gone.
  CK_RV find_objects(pkcs11_token* t, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max_count, CK_ULONG_PTR count);
  CK_RV find_objects_final();

  CK_RV encrypt_init(pkcs11_token& t, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
  CK_RV encrypt(pkcs11_token& t, CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR out,
                CK_ULONG_PTR out_len);
  CK_RV encrypt_update(pkcs11_token& t, CK_BYTE_PTR part, CK_ULONG part_len, CK_BYTE_PTR out,
                       CK_ULONG_PTR out_len);
  CK_RV encrypt_final(pkcs11_token& t, CK_BYTE_PTR out, CK_ULONG_PTR out_len);
  CK_RV decrypt_init(pkcs11_token& t, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
  CK_RV decrypt(pkcs11_token& t, CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR out,
                CK_ULONG_PTR out_len);
  CK_RV decrypt_update(pkcs11_token& t, CK_BYTE_PTR part, CK_ULONG part_len, CK_BYTE_PTR out,
                       CK_ULONG_PTR out_len);
  CK_RV decrypt_final(pkcs11_token& t, CK_BYTE_PTR out, CK_ULONG_PTR out_len);
  CK_RV digest_init(pkcs11_token& t, CK_MECHANISM_PTR mechanism);
  CK_RV digest(pkcs11_token& t, CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR out,
               CK_ULONG_PTR out_len);
  CK_RV digest_update(pkcs11_token& t, CK_BYTE_PTR part, CK_ULONG part_len);
  CK_RV digest_key(pkcs11_token& t, pkcs11_object& key);
  CK_RV digest_final(pkcs11_token& t, CK_BYTE_PTR out, CK_ULONG_PTR out_len);
  CK_RV sign_init(pkcs11_token& t, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
  CK_RV sign(pkcs11_token& t, CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR signature,
             CK_ULONG_PTR signature_len);
  CK_RV sign_update(pkcs11_token& t, CK_BYTE_PTR part, CK_ULONG part_len);
  CK_RV sign_final(pkcs11_token& t, CK_BYTE_PTR signature, CK_ULONG_PTR signature_len);
  CK_RV verify_init(pkcs11_token& t, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
  CK_RV verify(pkcs11_token& t, CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR signature,
               CK_ULONG signature_len);
  CK_RV verify_update(pkcs11_token& t, CK_BYTE_PTR part, CK_ULONG part_len);
  CK_RV verify_final(pkcs11_token& t, CK_BYTE_PTR signature, CK_ULONG signature_len);

  CK_RV generate_key(pkcs11_token& t, CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR tmpl,
                     CK_ULONG count, CK_OBJECT_HANDLE_PTR key);
  CK_RV generate_key_pair(pkcs11_token& t, CK_MECHANISM_PTR mechanism,
                          CK_ATTRIBUTE_PTR public_tmpl, CK_ULONG public_count,
                          CK_ATTRIBUTE_PTR private_tmpl, CK_ULONG private_count,
                          CK_OBJECT_HANDLE_PTR public_key, CK_OBJECT_HANDLE_PTR private_key);
  CK_RV wrap_key(pkcs11_token& t, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE wrapping_key,
                 CK_OBJECT_HANDLE key, CK_BYTE_PTR wrapped, CK_ULONG_PTR wrapped_len);
  CK_RV unwrap_key(pkcs11_token& t, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE unwrapping_key,
                   CK_BYTE_PTR wrapped, CK_ULONG wrapped_len, CK_ATTRIBUTE_PTR tmpl,
                   CK_ULONG count, CK_OBJECT_HANDLE_PTR key);
  CK_RV derive_key(pkcs11_token& t, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE base_key,
                   CK_ATTRIBUTE_PTR tmpl, CK_ULONG count, CK_OBJECT_HANDLE_PTR key);
  CK_RV seed_random(pkcs11_token& t, CK_BYTE_PTR seed, CK_ULONG seed_len);
  CK_RV generate_random(pkcs11_token& t, CK_BYTE_PTR out, CK_ULONG len);

  // Vendor extensions.
  CK_RV unblock_user_pin(pkcs11_token& t, CK_UTF8CHAR_PTR so_pin, CK_ULONG so_pin_len,
                         CK_UTF8CHAR_PTR new_pin, CK_ULONG new_pin_len);
  CK_RV remote_unblock_pin(pkcs11_token& t, CK_BYTE_PTR code, CK_ULONG code_len,
                           CK_UTF8CHAR_PTR new_pin, CK_ULONG new_pin_len);
  CK_RV set_token_label(pkcs11_token& t, CK_UTF8CHAR_PTR label);
  CK_RV reload_objects(pkcs11_token& t);
  CK_RV check_user_login(pkcs11_token& t);
  CK_RV format_token(pkcs11_token& t, M_FORMAT_INFO* format);
  CK_RV create_container(pkcs11_token& t, const char* name);
  CK_RV delete_container(pkcs11_token& t, const char* name);
  CK_RV enum_container(pkcs11_token& t, CK_BYTE_PTR buffer, CK_ULONG_PTR len);
  CK_RV get_container_info(pkcs11_token& t, const char* name, CK_ULONG ignored,
                           CK_ULONG_PTR sign_bits, CK_ULONG_PTR exchange_bits,
                           CK_BYTE_PTR sign_cert, CK_BYTE_PTR exchange_cert);
  CK_RV update_session_state(pkcs11_token& t, CK_ULONG login_state);

 private:
  // Runs a PIN command of the token; when it ended a login (the card no
  // longer holds that PIN verified), every session of the slot follows.
  template <class F>
  CK_RV pin_command(pkcs11_token& t, F&& command);

  // An operation start with a key: the authorised key, then the slot.
  CK_RV start_with_key(pkcs11_session_operations::kind what, pkcs11_token& t, const CK_MECHANISM& mechanism,
                       CK_OBJECT_HANDLE handle);

  pkcs11_session_mgr& owner_;
  CK_VOID_PTR application_;
  CK_NOTIFY notify_;
  CK_STATE state_;
  CK_FLAGS flags_;
  CK_SESSION_HANDLE handle_;
  CK_SLOT_ID slot_id_;
  // Running cryptographic operations (pkcs11_session_crypto.cpp).
  pkcs11_session_operations operations_;
  std::unique_ptr<pkcs11_object_finder> search_;
};

}  // namespace vt

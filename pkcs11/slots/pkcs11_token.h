// pkcs11_token: one card in one PC/SC reader, the target of every call that
// names a slot or a session's slot.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "pkcs11/objects/pkcs11_object_list.h"
#include "pkcs11/pkcs11_vendor.h"
#include "pkcs11/slots/pkcs11_token_mechanisms.h"

namespace vt {

class pkcs11_object;

class pkcs11_token {
 public:
  static constexpr CK_SLOT_ID no_slot = static_cast<CK_SLOT_ID>(-1);

  explicit pkcs11_token(std::string_view reader_name);
  ~pkcs11_token();
  pkcs11_token(const pkcs11_token&) = delete;
  pkcs11_token& operator=(const pkcs11_token&) = delete;

  [[nodiscard]] const std::string& reader_name() const noexcept { return reader_name_; }
  [[nodiscard]] CK_SLOT_ID slot_id() const noexcept { return slot_id_; }
  void set_slot_id(CK_SLOT_ID id) noexcept { slot_id_ = id; }

  // The object with this handle in the token's object list, or null.
  pkcs11_object* find_object(CK_OBJECT_HANDLE handle);
  // The objects visible through this token; a holder that needs an object
  // beyond one call (a running operation's key) keeps its shared reference.
  [[nodiscard]] pkcs11_object_list& objects() noexcept { return objects_; }
  // Makes a new object the token's: a session object joins the list; a
  // token object is first written to its card store, complete.
  CK_RV register_object(std::shared_ptr<pkcs11_object> object);

  // The mechanism layer's view of this token: mechanism table, FIPS mode,
  // random numbers (call mechanisms().forget_card() on every (re)connection).
  [[nodiscard]] pkcs11_token_mechanisms& mechanisms() noexcept { return mechanisms_; }
  // Card data item `tag` (GetData), connecting first when needed.
  CK_RV read_data_item(std::uint16_t tag, std::span<std::uint8_t> buffer, std::size_t& length);
  // `n` random bytes from the card (the server of C_GenerateRandom).
  CK_RV generate_random(CK_BYTE_PTR out, CK_ULONG n);

  // Servers of the exports that address the token by slot ID. The frame has
  // checked the arguments it is responsible for.
  CK_RV get_token_info(CK_TOKEN_INFO& info);  // refresh, then copy (also on failure)
  CK_RV get_mechanism_list(CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count);
  CK_RV get_mechanism_info(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO& info);
  CK_RV init_token(CK_UTF8CHAR_PTR pin, CK_ULONG pin_len, CK_UTF8CHAR_PTR label);
  CK_RV get_user_info(CK_USER_TYPE user, M_USER_INFO* info);
  CK_RV get_ext_info(CK_BYTE_PTR out);

 private:
  std::string reader_name_;
  CK_SLOT_ID slot_id_ = no_slot;
  pkcs11_object_list objects_;
  pkcs11_token_mechanisms mechanisms_{*this};
};

}  // namespace vt

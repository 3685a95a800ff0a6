// pkcs11_token: one card in one PC/SC reader, the target of every call that
// names a slot or a session's slot. It owns the reader connection, the token
// information, the login state shared by the sessions of its slot, every PIN
// operation, formatting, and the token's object list with the stores that
// keep its objects on the card.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "cardos/card_result.h"
#include "pkcs11/objects/pkcs11_object_completer.h"
#include "pkcs11/objects/pkcs11_object_list.h"
#include "pkcs11/common/pkcs11_vendor.h"
#include "pkcs11/slots/card_data_items.h"
#include "pkcs11/slots/pkcs11_token_mechanisms.h"
#include "pkcs11/storage/pkcs11_card_store.h"
#include "pkcs11/storage/pkcs11_object_store.h"

namespace vt {

class device_winscard;
class pkcs11_object;

// Who is logged in on a token; shared by all sessions of its slot.
enum token_login : int { LOGIN_SO = 0, LOGIN_USER = 1, LOGIN_NOBODY = 2 };

class pkcs11_token : public pkcs11_object_completer, private pkcs11_object_store_host {
 public:
  static constexpr CK_SLOT_ID no_slot = static_cast<CK_SLOT_ID>(-1);
  static constexpr std::size_t READER_NAME_MAX = 255;
  // PIN numbers on the card and the retry limits the module reports.
  static constexpr std::uint8_t SO_PIN = 1, USER_PIN = 2;
  static constexpr CK_ULONG SO_MAX_TRIES = 15, USER_MAX_TRIES = 10;
  static constexpr CK_ULONG PIN_MIN = 8, PIN_MAX = 32;

  // Connects to the reader; a reader that does not answer leaves the token
  // without a connection (it tries again on next use).
  explicit pkcs11_token(std::string_view reader_name);
  // Does not touch the reader: the token manager disconnects before it
  // deletes, and at unload the reader registry may already be gone.
  ~pkcs11_token() override;
  pkcs11_token(const pkcs11_token&) = delete;
  pkcs11_token& operator=(const pkcs11_token&) = delete;

  [[nodiscard]] const std::string& reader_name() const noexcept { return reader_name_; }
  [[nodiscard]] CK_SLOT_ID slot_id() const noexcept { return slot_id_; }
  void set_slot_id(CK_SLOT_ID id) noexcept { slot_id_ = id; }
  [[nodiscard]] const CK_TOKEN_INFO& info() const noexcept { return info_; }
  [[nodiscard]] int login_state() const noexcept { return login_state_; }
  void set_login_state(int state) noexcept { login_state_ = state; }

  // ---- Connection --------------------------------------------------------
  // Keeps a connection that passes the presence test, else makes a new one
  // (1 for a token without a reader name, or the PC/SC error).
  CK_RV connect();
  CK_RV connect_if_needed() { return device_ ? CKR_OK : connect(); }
  // Drops the objects and the connection; CKR_DEVICE_ERROR when the device
  // could not be released.
  CK_RV disconnect();
  // True without a connection (nothing to lose yet), false when the device is
  // gone from the registry, else whether the card answers its health probe.
  bool present();
  // Forgets the connection without releasing it (it is made anew on next use).
  void forget_connection();
  // Whether the card this token was made for is still in its reader, asked of
  // PC/SC without a command to the card (a token without a connection tries
  // to connect). False once a command saw the card leave: a card put back or
  // put in its place is another token.
  bool card_still_inserted();
  // The card was reset under the connection (by another application, or a
  // restarted PC/SC service) since the last call: true once per reset.
  bool take_card_reset();
  // What a reset of the card leaves: nobody logged in, the private objects
  // dropped (reloaded on demand). The card is not asked: it has forgotten.
  void forget_login();
  // After a PIN command: a login whose PIN the card no longer holds verified
  // (a card drops the verification of a PIN whose proof it refused, and of
  // the user PIN it unblocks) ends here too, so that module and card agree.
  void follow_card_login();
  [[nodiscard]] device_winscard* device() const noexcept { return device_; }
  [[nodiscard]] bool connected() const noexcept { return device_ != nullptr; }
  // What a command the card never answered properly means for the caller:
  // CKR_DEVICE_REMOVED when the card is gone, else CKR_DEVICE_ERROR.
  CK_RV card_unreachable();
  // 0 when the card carries this product's tag in "cardid", or has no
  // "cardid" at all yet (a blank card waiting to be formatted); otherwise
  // the reason it is not ours (1 without a connection, 3 for another tag, or
  // the card's error).
  card_result identity_test();

  // ---- Token information and login ---------------------------------------
  // Re-reads what changes (label, manufacturer) on every call and the rest
  // once per connection.
  CK_RV refresh();
  CK_RV login(CK_USER_TYPE user, const CK_UTF8CHAR* pin, CK_ULONG pin_len);
  // Clears the card's verified state and drops the private objects.
  CK_RV logout();
  // Asks the card (item 0x0108) whether any PIN is verified.
  bool nobody_logged_in() override;
  // Asks the card (item 0x0108) whether PIN `pin` (SO_PIN, USER_PIN) is
  // verified.
  bool pin_verified(std::uint8_t pin);

  // Card data item `tag` (GetData), connecting first when needed.
  CK_RV read_data_item(std::uint16_t tag, std::span<std::uint8_t> buffer, std::size_t& length);

  // ---- PINs, label, random -----------------------------------------------
  CK_RV init_user_pin(const CK_UTF8CHAR* pin, CK_ULONG pin_len);
  CK_RV change_pin(std::uint8_t pin, const CK_UTF8CHAR* old_pin, CK_ULONG old_len, const CK_UTF8CHAR* new_pin,
                   CK_ULONG new_len);
  CK_RV unblock_user_pin(const CK_UTF8CHAR* so_pin, CK_ULONG so_len, const CK_UTF8CHAR* new_pin, CK_ULONG new_len);
  CK_RV remote_unblock_pin(const CK_BYTE* code, CK_ULONG code_len, const CK_UTF8CHAR* new_pin, CK_ULONG new_len);
  CK_RV set_label(const CK_UTF8CHAR* label);
  // `len` random bytes from the card (the server of C_GenerateRandom).
  CK_RV generate_random(CK_BYTE* out, CK_ULONG len);

  // ---- Formatting --------------------------------------------------------
  CK_RV format(const M_FORMAT_INFO& format);

  // ---- Objects (pkcs11_token_objects.cpp) -----------------------------------
  // The objects visible through this token; a holder that needs an object
  // beyond one call (a running operation's key) keeps its shared reference.
  [[nodiscard]] pkcs11_object_list& objects() noexcept { return objects_; }
  // The object with this handle in the token's object list, or null.
  pkcs11_object* find_object(CK_OBJECT_HANDLE handle);
  // What the token does with its objects and the card: storing, updating,
  // removing, completing and loading them, and the containers.
  [[nodiscard]] pkcs11_object_store& object_store() noexcept { return object_store_; }
  // The card's files and key-pair commands (the card keys use them directly).
  [[nodiscard]] pkcs11_card_store& card_store() noexcept { return store_; }
  // Makes a new object the token's: a session object joins the list; a
  // token object is first written to its card store, complete.
  CK_RV register_object(std::shared_ptr<pkcs11_object> object);
  // Loads what a template's first CKA_CLASS asks for (everything without one).
  CK_RV load_for_template(const CK_ATTRIBUTE* tmpl, CK_ULONG count);
  CK_RV load_everything();
  CK_RV load_containers();
  // Drops the object list, forgets what was loaded and loads everything again.
  CK_RV reload_objects();
  // Reads the parts of a token object kept only on the card.
  CK_RV complete_object(pkcs11_object& object) override;

  // ---- Mechanisms --------------------------------------------------------
  // The mechanism layer's view of this token: mechanism table, FIPS mode,
  // random numbers.
  [[nodiscard]] pkcs11_token_mechanisms& mechanisms() noexcept { return mechanisms_; }

  // ---- Sessions ----------------------------------------------------------
  void session_opened(bool read_write) noexcept;
  // Destroys the session objects `session` made, lowers the counts, and logs
  // out when the last session goes while someone is logged in.
  void session_closed(CK_SESSION_HANDLE session, bool read_write);
  [[nodiscard]] bool read_only_session_open() const noexcept {
    return info_.ulSessionCount != info_.ulRwSessionCount;
  }

  // ---- Servers of the exports that address the token by slot ID ----------
  CK_RV get_token_info(CK_TOKEN_INFO& info);  // refresh, then copy (also on failure)
  CK_RV get_mechanism_list(CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count);
  CK_RV get_mechanism_info(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO& info);
  CK_RV init_token(const CK_UTF8CHAR* pin, CK_ULONG pin_len, const CK_UTF8CHAR* label);
  CK_RV get_user_info(CK_USER_TYPE user, M_USER_INFO* info);
  CK_RV get_ext_info(CK_BYTE_PTR out);

 private:
  // A device that is still the registered one for this token's reader.
  [[nodiscard]] bool registered() const;
  // Forgets the object list and the container list and all four flags.
  void drop_objects() noexcept;
  // Sets the PIN flags from the card; the PIN-status flags are recomputed
  // from scratch.
  card_result compute_pin_flags();
  card_result get_data(std::uint16_t tag, std::span<std::uint8_t> buffer, std::size_t& length);
  card_result format_card(std::span<const std::uint8_t, data_item::RECORD_SIZE> record, std::uint8_t mode,
                          std::string_view so_pin, std::uint8_t so_tries, std::string_view user_pin,
                          std::uint8_t user_tries, std::uint8_t cd_switch);

  // The object store's view of the token.
  CK_RV connect_card() override { return connect_if_needed(); }
  void card_changed() override { info_cached_ = false; }

  std::string reader_name_;
  CK_TOKEN_INFO info_{};
  int login_state_ = LOGIN_NOBODY;
  CK_SLOT_ID slot_id_ = no_slot;
  pkcs11_object_list objects_;
  bool info_cached_ = false;
  device_winscard* device_ = nullptr;  // owned by the reader registry
  std::uint32_t seen_resets_ = 0;      // the device's reset count at the last look
  pkcs11_card_store store_{nullptr};
  // Its stores and which kinds of objects have been read.
  pkcs11_object_store object_store_{*this, store_, objects_};
  pkcs11_token_mechanisms mechanisms_{*this};
};

}  // namespace vt

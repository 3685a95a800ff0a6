// The card operating system: takes one command APDU as raw bytes and answers the
// response APDU (data followed by SW1 SW2), checking and applying secure messaging.
#pragma once

#include <cstdint>
#include <optional>

#include "simulator/card/card_state.h"
#include "simulator/card/command_apdu.h"

namespace vtsim {

struct response {
  bytes data;
  std::uint16_t sw = 0x9000;
  response() = default;
  response(std::uint16_t status) : sw(status) {}  // NOLINT: a bare status word is a response
  response(bytes d, std::uint16_t status = 0x9000) : data(std::move(d)), sw(status) {}
};

class card {
 public:
  explicit card(persistent_state state);

  // One exchange. For fault injection, `extra_plain` appends that many filler bytes to the
  // plain response data and `keep_plain` cuts it to that many bytes, before any wrapping.
  bytes process(byte_view command, std::size_t extra_plain = 0, std::optional<std::size_t> keep_plain = std::nullopt);
  // Power cycle: everything volatile is lost.
  void reset();
  // True once after each exchange that changed the persistent state.
  bool take_dirty();
  // The persistent state as another holder of the token (a process sharing
  // its state file) left it. This card's session keeps what still applies:
  // the current directory (found again by its path, else the master file),
  // and verified PINs and authenticated device keys whose values are
  // unchanged and not blocked; a PIN changed, removed or blocked meanwhile
  // must be verified anew. Secure-messaging and session keys stay.
  void adopt(persistent_state fresh);

  const persistent_state& state() const { return st_; }
  // The persistent state for a direct edit (vtsim::token's file access for
  // tests), marked as changed.
  persistent_state& edit_state() {
    dirty_ = true;
    return st_;
  }
  const volatile_state& session() const { return v_; }

  static constexpr char format_phrase[18] = "zCOS_FMT_ENABLE_1";

 private:
  response dispatch(const command_apdu& c, bool wrapped);

  // Access rules.
  bool pin_verified(std::uint8_t id) const { return id < v_.verified.size() && v_.verified.test(id); }
  bool any_pin_verified() const { return v_.verified.any(); }
  bool rule_met(std::uint8_t rule) const;
  bool may_read(const file_node& f) const { return rule_met(f.access[0]); }
  bool may_write(const file_node& f) const;
  bool may_use(const file_node& f) const { return rule_met(f.access[2]); }
  file_node& current_df();
  std::size_t free_memory() const;

  // Device commands.
  response get_health_status(const command_apdu& c);
  response format_device(const command_apdu& c, bool wrapped);
  response secure_message_kas(const command_apdu& c);
  response enable_disable_cd(const command_apdu& c);
  response get_data(const command_apdu& c);
  response pub_data(const command_apdu& c);
  // PIN and authentication commands.
  response instal_pin(const command_apdu& c);
  response get_challenge(const command_apdu& c);
  response external_auth(const command_apdu& c);
  response verify_pin(const command_apdu& c);
  response get_pin_info(const command_apdu& c);
  response change_pin(const command_apdu& c);
  response unblock_pin(const command_apdu& c);
  response clear_secure_state(const command_apdu& c);
  // File commands.
  response select_file(const command_apdu& c);
  response create_file(const command_apdu& c);
  response delete_file(const command_apdu& c);
  response read_binary(const command_apdu& c);
  response update_binary(const command_apdu& c);
  // Key-pair commands.
  response asym_gen_keypair(const command_apdu& c);
  response asym_import_pub(const command_apdu& c);
  response asym_import_pri(const command_apdu& c);
  response asym_export_pub(const command_apdu& c);
  response asym_private_op(const command_apdu& c);
  // Session-key commands.
  response session_key_kas(const command_apdu& c);
  response gen_session_key(const command_apdu& c);
  response sym_import_session_key(const command_apdu& c);
  response sym_crypt_init(const command_apdu& c);
  response sym_crypt(const command_apdu& c, bool encrypt, bool final);
  response save_load_session(const command_apdu& c, bool save);

  // Helpers shared by the PIN commands.
  response check_pin_proof(std::uint8_t id, byte_view proof);
  response check_device_cryptogram(std::uint8_t key, byte_view cryptogram);
  bytes take_challenge();
  // Whether `answer` is the pending challenge, of `length` bytes, encrypted
  // under the AES `key`; nullopt when no challenge of that length was given.
  // The challenge is used up either way.
  std::optional<bool> answers_challenge(byte_view key, std::size_t length, byte_view answer);
  bytes pin_record(std::uint8_t id, const pin_object& pin) const;
  bytes file_information(const file_node& f) const;

  persistent_state st_;
  volatile_state v_;
  bool dirty_ = false;
};

}  // namespace vtsim

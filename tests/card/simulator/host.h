// A small host for driving the simulated card with raw APDUs in tests: encoding,
// secure messaging, the PIN proof, device authentication and the format sequence.
#pragma once

#include <optional>
#include <string>

#include "simulator/vtsim/token.h"

namespace vtsim::testing {

inline constexpr char kDeviceKey[] = "90901919282837374646505020206868";
inline constexpr char kSoPin[] = "12345678";
inline constexpr char kUserPin[] = "95173804";

struct reply {
  bytes data;
  std::uint16_t sw = 0;
};

// Header, Lc, data, Le; short unless Lc or Le needs more than one byte. Le 0 encodes as 00.
bytes encode(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const bytes& data,
             std::optional<std::size_t> le);

class host {
 public:
  explicit host(std::shared_ptr<token> card) : card_(std::move(card)) {}

  reply send(const bytes& raw);
  // Sends a command; a class byte with bit 0x04 (other than 0xF0) goes out wrapped and its answer is unwrapped.
  reply cmd(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const bytes& data = {},
            std::optional<std::size_t> le = std::nullopt);
  bytes wrap(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const bytes& data,
             std::optional<std::size_t> le) const;

  std::uint16_t agree();  // SecureMessageKAS, both halves
  bytes pin_proof(const std::string& pin);          // after GetChallenge(16)
  bytes device_cryptogram(const std::string& key);  // after GetChallenge(32)
  std::uint16_t verify(std::uint8_t pin, const std::string& text);
  std::uint16_t authenticate(std::uint8_t key_id, const std::string& key = kDeviceKey);
  // Agrees a session key for `algorithm` with SessionKeyKAS; the host's copy is returned.
  bytes agree_session_key(std::uint32_t algorithm);
  // The format sequence on a blank token, then the application layout with both PINs.
  void format(std::uint8_t user_must_change = 1);
  std::uint16_t select_path(const bytes& path);

  token& card() { return *card_; }
  std::array<std::uint8_t, 32> enc{}, mac{};

 private:
  std::shared_ptr<token> card_;
};

bytes text_bytes(const std::string& s);
bytes create_file_record(std::uint8_t type, std::uint16_t fid, std::uint16_t size, const std::string& name,
                         std::uint8_t a1, std::uint8_t a2, std::uint8_t a3 = 0);
bytes create_directory_record(const std::string& name, std::uint16_t fid, std::uint8_t a1, std::uint8_t a2);
bytes name_io(std::uint16_t offset, const std::string& name);  // offset, name length, name

}  // namespace vtsim::testing

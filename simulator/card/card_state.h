// What a token keeps: the persistent part (files, PINs, keys, data items) that the
// state file holds, and the volatile part that a reset or removal drops.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "simulator/crypto/block_cipher.h"
#include "simulator/vtsim/bytes.h"

namespace vtsim {

// Algorithm identifiers of the command set.
namespace alg {
inline constexpr std::uint32_t md5 = 0x40000000, sha1 = 0x40000011, sha224 = 0x40000012, sha256 = 0x40000013,
                               sha384 = 0x40000014, sha512 = 0x40000015;
inline constexpr std::uint32_t rsa1024 = 0x40001000, rsa2048 = 0x40001001, ec256 = 0x40001010, ec521 = 0x40001011;
inline constexpr std::uint32_t aes256_ecb = 0x40002020, aes256_cbc = 0x40002021;
inline constexpr std::uint32_t pin_key = 0x40002000, no_algorithm = 0x4FFFFFFF;
}  // namespace alg

// Access byte values and what they ask for (README.md explains them).
namespace access {
inline constexpr std::uint8_t never = 0x00;
inline constexpr std::uint8_t so = 0x10;
inline constexpr std::uint8_t pin = 0x11;            // user or SO PIN verified
inline constexpr std::uint8_t device_or_so = 0xF1;   // device key 1 authenticated or SO PIN verified
inline constexpr std::uint8_t free = 0xFF;
}  // namespace access

inline constexpr std::uint8_t kind_directory = 0;
inline constexpr std::uint8_t kind_file = 1;
inline constexpr std::uint8_t type_public_key = 0x20;
inline constexpr std::uint8_t type_private_key = 0x30;

// An asymmetric key held in a key file: RSA components or an EC curve point and scalar,
// each a big-endian number without leading zero padding.
struct asym_key {
  std::uint32_t algorithm = 0;
  std::uint8_t mode = 0;
  bytes n, e, d, p, q;       // RSA
  bytes x, y, scalar;        // EC
  bool has_private() const { return !d.empty() || !scalar.empty(); }
  bool is_rsa() const { return algorithm == alg::rsa1024 || algorithm == alg::rsa2048; }
  unsigned bits() const;
  void wipe_private();
};

struct file_node {
  std::uint16_t fid = 0;
  std::string name;
  std::uint8_t kind = kind_file;
  std::uint8_t type = 0;
  std::array<std::uint8_t, 3> access{};  // directories: create, delete; files: read, write, use
  std::uint16_t created_size = 0;
  bytes content;
  std::optional<asym_key> key;
  std::uint8_t key_loaded_flag = 0;  // type 0x10 files: reported in the file information
  file_node* parent = nullptr;
  std::vector<std::unique_ptr<file_node>> children;

  file_node* child_by_fid(std::uint16_t id) const;
  file_node* child_by_name(std::string_view n) const;
  std::size_t footprint() const;  // bytes of card memory used by this node and its children
};

struct pin_object {
  std::uint32_t algorithm = 0;
  std::uint8_t type = 0;
  std::uint8_t limit = 0;
  std::uint8_t remaining = 0;
  std::array<std::uint8_t, 16> proof_key{};  // first half of SHA-256 of the PIN text
  bool empty = true;                         // installed without a value
  std::uint8_t access1 = 0, access2 = 0;
  bool must_change = false;
  std::uint8_t level = 0;  // the last byte of the installation record, kept as given
};

struct device_key {
  std::array<std::uint8_t, 32> value{};
  std::uint8_t remaining = 15;
};

struct sym_key {
  std::uint32_t algorithm = 0;
  bytes key;
};

inline constexpr std::uint8_t device_key_tries = 15;

struct persistent_state {
  std::array<std::uint8_t, 128> info{};     // data item 0x0101
  std::array<std::uint8_t, 6> versions{};   // data item 0x0102
  std::uint32_t total_memory = 0;
  std::uint8_t fips_mode = 0;               // data item 0x0104, byte 0
  std::uint32_t sm_expected = 1;            // data item 0x0109
  std::uint8_t cd_enabled = 1;              // data item 0x0105, byte 0
  std::array<device_key, 3> keys{};         // device keys 1 to 3
  std::map<std::uint8_t, pin_object> pins;
  std::map<std::uint8_t, sym_key> saved_keys;  // SaveSession / LoadSession store
  std::unique_ptr<file_node> mf;

  static std::unique_ptr<file_node> make_mf();
  std::size_t used_memory() const;
};

struct sym_context {
  sym_key key;
  bool cbc = false;
  bool pad = false;
  bytes iv;
  int direction = 0;  // 0 not yet chosen, 1 encrypt, 2 decrypt
  bytes pending;      // bytes not yet processed
};

// What a reset, a removal or a format drops.
struct volatile_state {
  file_node* current_df = nullptr;
  std::bitset<16> verified;       // PIN n verified: bit n
  std::bitset<4> authenticated;   // device key k authenticated: bit k
  bytes challenge;
  std::array<std::uint8_t, 32> sm_enc{};
  std::array<std::uint8_t, 32> sm_mac{};
  bool sm_agreed = false;
  bytes sm_ephemeral;             // card's P-521 scalar for SecureMessageKAS
  bytes session_ephemeral;        // card's P-521 scalar for SessionKeyKAS
  std::map<std::uint32_t, bytes> transport_keys;  // agreed session keys by algorithm
  std::map<std::uint8_t, sym_key> session_keys;   // session key slots
  std::optional<sym_context> crypt;

  void clear();
};

std::size_t sym_key_length(std::uint32_t algorithm);
std::optional<block_key> make_block_key(const sym_key& key);

}  // namespace vtsim

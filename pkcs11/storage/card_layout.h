// Where the token's files lie and how they are made: directory paths, fixed
// identifiers, sizes, access bytes and the names of the numbered files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "pkcs11/storage/file_id_hash.h"

namespace vt::layout {

inline constexpr std::array<std::uint8_t, 4> ROOT_PATH{0x3F, 0x00, 0x20, 0x00};
inline constexpr std::array<std::uint8_t, 6> CONTAINER_PATH{0x3F, 0x00, 0x20, 0x00, 0x40, 0x00};

inline constexpr std::string_view ROOT_NAME = "root";
inline constexpr std::uint16_t ROOT_FID = 0x2000;
inline constexpr std::uint8_t ROOT_ACCESS1 = 0x11, ROOT_ACCESS2 = 0x11;

inline constexpr std::string_view MSCP_NAME = "mscp";
inline constexpr std::uint16_t MSCP_FID = 0x4000;
inline constexpr std::uint8_t MSCP_ACCESS1 = 0xFF, MSCP_ACCESS2 = 0xFF;

inline constexpr std::string_view CARDID = "cardid";
inline constexpr std::uint16_t CARDID_FID = 0x2001;
inline constexpr std::size_t CARDID_SIZE = 32;
inline constexpr std::size_t CARDID_SERIAL_SIZE = 16;
inline constexpr std::size_t CARDID_TAG_OFFSET = 18;
inline constexpr std::size_t CARDID_TAG_SIZE = 12;

inline constexpr std::string_view CARDCF = "cardcf";
inline constexpr std::uint16_t CARDCF_FID = 0x2002;
inline constexpr std::size_t CARDCF_SIZE = 16;
inline constexpr std::size_t CARDCF_USED = 6;  // version, PIN, container and file freshness

inline constexpr std::string_view CARDAPPS = "cardapps";
inline constexpr std::uint16_t CARDAPPS_FID = 0x2003;
inline constexpr std::size_t CARDAPPS_SIZE = 16;

inline constexpr std::string_view CMAPFILE = "cmapfile";
inline constexpr std::uint16_t CMAPFILE_FID = 0x4001;

inline constexpr std::string_view CONTINFO = "contInfo";

// The application tag a format writes into "cardid".
inline constexpr std::string_view APPLICATION_TAG = "zqvantoriaa";

inline constexpr std::size_t CONTAINER_SLOTS = 8;

// Access bytes.
inline constexpr std::uint8_t FREE = 0xFF;
inline constexpr std::uint8_t SO_ONLY = 0x10;
inline constexpr std::uint8_t PIN = 0x11;
inline constexpr std::uint8_t NEVER = 0x00;

// File types of "CreateFile".
inline constexpr std::uint8_t TYPE_BINARY = 0x00;
inline constexpr std::uint8_t TYPE_PUBLIC_KEY = 0x20;
inline constexpr std::uint8_t TYPE_PRIVATE_KEY = 0x30;

// Key specs of a container's two key pairs.
inline constexpr unsigned KEY_SPEC_EXCHANGE = 1;
inline constexpr unsigned KEY_SPEC_SIGNATURE = 2;

// KEY_SPEC_EXCHANGE or KEY_SPEC_SIGNATURE: one of a container's two pairs.
inline constexpr bool valid_key_spec(unsigned key_spec) {
  return key_spec == KEY_SPEC_EXCHANGE || key_spec == KEY_SPEC_SIGNATURE;
}
// A key pair of one of the eight containers.
inline constexpr bool valid_pair(std::size_t index, unsigned key_spec) {
  return index < CONTAINER_SLOTS && valid_key_spec(key_spec);
}

inline constexpr std::uint16_t public_key_fid(std::size_t index, unsigned key_spec) {
  return static_cast<std::uint16_t>((key_spec == KEY_SPEC_EXCHANGE ? 0x4100 : 0x4400) + index);
}
inline constexpr std::uint16_t private_key_fid(std::size_t index, unsigned key_spec) {
  return static_cast<std::uint16_t>(public_key_fid(index, key_spec) + 0x100);
}

// "<prefix>NN" with NN the two-digit number (0 to 99).
inline std::string numbered_name(std::string_view prefix, std::size_t n) {
  char digits[3] = {static_cast<char>('0' + (n / 10) % 10), static_cast<char>('0' + n % 10), 0};
  return std::string(prefix) + digits;
}
// "kxcNN" (exchange) or "kscNN" (signature): the certificate file of container NN.
inline std::string container_cert_name(std::size_t index, unsigned key_spec) {
  return numbered_name(key_spec == KEY_SPEC_EXCHANGE ? "kxc" : "ksc", index);
}
// The identifier of numbered_name(prefix, n) without building the string
// (prefix of at most 6 characters).
constexpr std::uint16_t numbered_fid(std::string_view prefix, std::size_t n) {
  char name[8] = {};
  std::size_t len = 0;
  for (; len < prefix.size() && len < 6; ++len) name[len] = prefix[len];
  name[len++] = static_cast<char>('0' + (n / 10) % 10);
  name[len++] = static_cast<char>('0' + n % 10);
  return file_id_hash(std::string_view(name, len));
}

inline constexpr std::size_t STANDALONE_CERT_FILES = 10;
inline std::string standalone_cert_name(std::size_t n) { return numbered_name("cert", n); }
// One of "cert00" to "cert09".
inline bool is_standalone_cert_name(std::string_view name) {
  for (std::size_t n = 0; n < STANDALONE_CERT_FILES; ++n)
    if (name == standalone_cert_name(n)) return true;
  return false;
}
// The value file of data record n.
inline std::string data_value_name(std::size_t n, bool is_private) {
  return numbered_name(is_private ? "pri" : "pub", n);
}

}  // namespace vt::layout

// Device commands: health probe, format, CD switch, data items and the label.
#include <cstring>

#include "simulator/card/card.h"
#include "simulator/card/status.h"

namespace vtsim {
namespace {

// Format data layout: the 18-byte phrase, including its terminating zero, at 0; text fields at 18,
// 50, 82 and 114; the FIPS flag at 160; then three key records from 164. 164 + 3 × 37 = 275.
constexpr std::size_t kFormatLength = 275;
// Each key record starts with a 4-byte algorithm identifier, followed by the 32-byte key.
constexpr std::size_t kKeyRecordLength = 37;

// The whole field is zero-filled first, so a shorter source leaves trailing zeros and a longer one
// is cut to length. For example, 5 source bytes in a 32-byte field give those 5 bytes, then 27
// zeros.
void copy_text_field(std::array<std::uint8_t, 128>& info, std::size_t at, byte_view src, std::size_t length) {
  std::memset(info.data() + at, 0, length);
  std::memcpy(info.data() + at, src.data(), std::min(length, src.size()));
}

}  // namespace

// Answers the letters zCOS, a zero byte, 1 if any PIN is installed (else 0), then free memory in
// KiB as 16 bits, capped at 0xFFFF. For example, 300000 free bytes give 292 (0x0124).
response card::get_health_status(const command_apdu& c) {
  if (c.p1 != 0 || c.p2 != 0) return sw::wrong_p1p2;
  const std::size_t kib = free_memory() / 1024;
  bytes out{'z', 'C', 'O', 'S', 0x00, static_cast<std::uint8_t>(st_.pins.empty() ? 0 : 1)};
  put_u16(out, static_cast<std::uint16_t>(std::min<std::size_t>(kib, 0xFFFF)));
  return out;
}

response card::format_device(const command_apdu& c, bool wrapped) {
  if (c.p1 != 0 || c.p2 != 0) return sw::wrong_p1p2;
  if (c.data.size() != kFormatLength) return sw::wrong_length;
  // A card that expects secure messaging formats only for an authenticated host over a wrapped command.
  if (st_.sm_expected != 0 && (!wrapped || !v_.authenticated.test(1))) return sw::security_not_satisfied;
  if (std::memcmp(c.data.data(), format_phrase, sizeof format_phrase) != 0) return sw::security_not_satisfied;
  std::array<device_key, 3> keys{};
  // All three key records are checked before anything changes, so a record with another algorithm
  // fails the format and leaves the card untouched.
  for (std::size_t i = 0; i < 3; ++i) {
    const byte_view record = c.data.subspan(164 + i * kKeyRecordLength, kKeyRecordLength);
    if (get_u32(record, 0) != alg::aes256_ecb) return sw::wrong_data;
    std::memcpy(keys[i].value.data(), record.data() + 4, 32);
    keys[i].remaining = device_key_tries;
  }
  const byte_view d = c.data;
  copy_text_field(st_.info, 0, d.subspan(18, 32), 32);
  copy_text_field(st_.info, 32, d.subspan(50, 32), 32);
  copy_text_field(st_.info, 64, d.subspan(82, 32), 32);
  copy_text_field(st_.info, 96, d.subspan(114, 16), 16);
  std::memset(st_.info.data() + 112, 0, 16);
  // Any value other than 1 at offset 160 turns FIPS mode off.
  st_.fips_mode = d[160] == 1 ? 1 : 0;
  // Old key values are wiped before being replaced, and the local array is wiped after the copy.
  for (auto& k : st_.keys) wipe(k.value.data(), k.value.size());
  st_.keys = keys;
  wipe(keys.data(), sizeof keys);
  // Formatting drops the PINs, the saved session keys and the file tree, which gets a fresh master
  // file. It also clears the session, so no PIN or device key stays verified.
  st_.pins.clear();
  for (auto& [i, k] : st_.saved_keys) wipe(k.key);
  st_.saved_keys.clear();
  st_.mf = persistent_state::make_mf();
  v_.clear();
  dirty_ = true;
  return sw::ok;
}

response card::enable_disable_cd(const command_apdu& c) {
  if (c.p1 > 1 || c.p2 != 0) return sw::wrong_p1p2;
  if (!c.data.empty()) return sw::wrong_length;
  if (!rule_met(access::device_or_so)) return sw::security_not_satisfied;
  // After the check above, p1 is 0 or 1 and is stored directly as the flag.
  st_.cd_enabled = c.p1;
  dirty_ = true;
  return sw::ok;
}

response card::get_data(const command_apdu& c) {
  if (!c.data.empty()) return sw::wrong_length;
  // The tag is p1 in the high byte and p2 in the low byte: for example, p1 0x01 with p2 0x03 asks
  // for the memory figures.
  const std::uint16_t tag = static_cast<std::uint16_t>((c.p1 << 8) | c.p2);
  bytes out;
  switch (tag) {
    case 0x0101:
      out.assign(st_.info.begin(), st_.info.end());
      break;
    case 0x0102:
      out.assign(st_.versions.begin(), st_.versions.end());
      break;
    case 0x0103:
      put_u32(out, st_.total_memory);
      put_u32(out, static_cast<std::uint32_t>(free_memory()));
      put_u16(out, 2048);  // largest exchange the card takes
      break;
    case 0x0104:
      out = {st_.fips_mode, 0, 0, 0};
      break;
    case 0x0105:
      out = {st_.cd_enabled, 0, 0, 0};
      break;
    case 0x0106:
      // Lists the identifiers of the current directory's children, 16 bits each.
      for (const auto& f : current_df().children) put_u16(out, f->fid);
      break;
    case 0x0108: {
      // Byte 1: the lowest verified PIN (0: nobody); bytes 2-3: verified PINs, bit n for PIN n;
      // byte 4: authenticated device keys, bit k for key k; byte 5: 1 once secure messaging keys are agreed.
      std::uint8_t lowest = 0;
      // Stops at the first set bit counting up from 1, so lowest is the smallest verified PIN id.
      for (std::uint8_t id = 1; id < v_.verified.size() && lowest == 0; ++id) {
        if (v_.verified.test(id)) lowest = id;
      }
      out = {0x01, lowest};
      put_u16(out, static_cast<std::uint16_t>(v_.verified.to_ulong()));
      out.push_back(static_cast<std::uint8_t>(v_.authenticated.to_ulong()));
      out.push_back(v_.sm_agreed ? 1 : 0);
      // The fields use 2 + 2 + 1 + 1 = 6 bytes; the answer is padded with zeros to 8.
      out.resize(8, 0);
      break;
    }
    case 0x0109:
      put_u32(out, st_.sm_expected);
      break;
    default:
      return sw::data_not_found;
  }
  return out;
}

response card::pub_data(const command_apdu& c) {
  if (c.p1 != 1 || c.p2 != 1) return sw::wrong_p1p2;
  if (c.data.empty() || c.data.size() > 32) return sw::wrong_length;
  // Once PINs are installed only a verified holder may rename the token.
  if (!st_.pins.empty() && !rule_met(access::pin)) return sw::security_not_satisfied;
  // The new label, 1 to 32 bytes, replaces the text field at offset 64 and is zero-padded the same
  // way formatting fills it.
  copy_text_field(st_.info, 64, c.data, 32);
  dirty_ = true;
  return sw::ok;
}

}  // namespace vtsim

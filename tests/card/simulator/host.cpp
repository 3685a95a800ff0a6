#include "host.h"

#include <gtest/gtest.h>
#include <mbedtls/sha256.h>

#include <cstring>

#include "simulator/card/secure_messaging.h"
#include "simulator/crypto/asym.h"
#include "simulator/crypto/block_cipher.h"
#include "simulator/crypto/concat_kdf.h"

namespace vtsim::testing {

bytes text_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

// Both length fields switch to the extended form together when data exceeds 255 bytes or Le does.
// For example, 300 bytes without Le give 80 45 40 00 00 01 2C and then the data. An extended Le
// after data gets no extra 00, because the extended Lc already began with one.
bytes encode(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const bytes& data,
             std::optional<std::size_t> le) {
  bytes out{cla, ins, p1, p2};
  const bool extended = data.size() > 255 || (le && *le > 255);
  if (!data.empty()) {
    if (extended) {
      out.push_back(0);
      put_u16(out, static_cast<std::uint16_t>(data.size()));
    } else {
      out.push_back(static_cast<std::uint8_t>(data.size()));
    }
    append(out, data);
  }
  if (le) {
    if (extended) {
      if (data.empty()) out.push_back(0);
      put_u16(out, static_cast<std::uint16_t>(*le));
    } else {
      out.push_back(static_cast<std::uint8_t>(*le));
    }
  }
  return out;
}

reply host::send(const bytes& raw) {
  bytes r = card_->transmit(raw);
  // A reply too short for a status word comes back as it is, with sw 0.
  if (r.size() < 2) return {r, 0};
  const std::uint16_t sw = static_cast<std::uint16_t>(r[r.size() - 2] << 8 | r.back());
  r.resize(r.size() - 2);
  return {r, sw};
}

bytes host::wrap(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const bytes& data,
                 std::optional<std::size_t> le) const {
  bytes cipher;
  if (!data.empty()) {
    bytes iv(16, 0);
    // Without data no ciphertext is made. The field is still the 16-byte MAC slot, so Lc is always
    // present.
    cbc_crypt({cipher_family::aes, bytes(enc.begin(), enc.end())}, true, iv, pad16(data), cipher);
  }
  bytes field = cipher;
  field.resize(cipher.size() + 16, 0);
  bytes raw = encode(cla, ins, p1, p2, field, le);
  // The same short-or-extended rule as encode, applied to the field that was actually encoded. The
  // MAC then covers CLA, INS, P1, P2, Lc and the ciphertext. For example, 16 data bytes pad to 32
  // of ciphertext with a 48-byte field, so the MAC covers 37 bytes.
  const std::size_t header = field.size() > 255 || (le && *le > 255) ? 7 : 5;
  const auto tag = aes_cmac(mac, byte_view(raw).subspan(0, header + cipher.size()));
  // The tag overwrites the zero placeholder, which sits before any Le.
  std::memcpy(raw.data() + header + cipher.size(), tag.data(), 16);
  return raw;
}

reply host::cmd(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const bytes& data,
                std::optional<std::size_t> le) {
  // Commands whose class has bit 0x04 set (84, 04, F4) are wrapped. Other classes go out plain.
  const bool sm = (cla & 0x04) != 0 && cla != 0xF0;
  reply r = send(sm ? wrap(cla, ins, p1, p2, data, le) : encode(cla, ins, p1, p2, data, le));
  // Status-only replies, such as errors, come back without unwrapping.
  if (!sm || r.data.empty()) return r;
  EXPECT_GE(r.data.size(), 32u);
  // A wrapped reply is ciphertext followed by a 16-byte MAC over the ciphertext alone, both under
  // the command's keys. Its last plaintext byte gives the padding length to strip, which must be 1
  // to 16. The min keeps an empty plaintext from underflowing.
  const bytes cipher(r.data.begin(), r.data.end() - 16);
  const auto tag = aes_cmac(mac, cipher);
  EXPECT_TRUE(std::equal(tag.begin(), tag.end(), r.data.end() - 16)) << "response MAC";
  bytes iv(16, 0), plain;
  cbc_crypt({cipher_family::aes, bytes(enc.begin(), enc.end())}, false, iv, cipher, plain);
  const std::size_t p = plain.empty() ? 0 : plain.back();
  EXPECT_TRUE(p >= 1 && p <= 16);
  plain.resize(plain.size() - std::min(p, plain.size()));
  return {plain, r.sw};
}

namespace {

// The host's half of a P-521 agreement answering the card's half (its reply
// to the first step): the host's public key blob of 144 bytes; the shared
// secret goes to `z`.
bytes host_half(const bytes& card_half, bytes& z) {
  // The card half carries 4 bytes and then a blob: a 4-byte header, X in 68 bytes, Y in 68 bytes.
  // The host blob uses the same layout with coordinates right-aligned, so 140 bytes are
  // zero-filled to 144.
  bytes d, x, y;
  EXPECT_TRUE(ec_generate(521, d, x, y));
  const byte_view blob = byte_view(card_half).subspan(4);
  EXPECT_TRUE(ecdh_shared_x(521, d, blob.subspan(4, 68), blob.subspan(72, 68), z));
  bytes host_blob{0x09, 0x02, 0x00, 0x00}, field;
  fit_right(x, 68, field);
  append(host_blob, field);
  fit_right(y, 68, field);
  append(host_blob, field);
  host_blob.resize(144, 0);
  return host_blob;
}

}  // namespace

std::uint16_t host::agree() {
  const reply card_half = cmd(0x80, 0x11, 0x00, 0x00, {0x40, 0x00, 0x10, 0x11, 0x00}, 0);
  if (card_half.sw != 0x9000) return card_half.sw;
  EXPECT_EQ(card_half.data.size(), 148u);
  EXPECT_EQ(bytes(card_half.data.begin() + 4, card_half.data.begin() + 8), (bytes{0x09, 0x02, 0x00, 0x00}));
  bytes z;
  const bytes host_blob = host_half(card_half.data, z);
  bytes data = from_hex("4000101140000015");
  data.resize(8 + 64, 0);
  append(data, host_blob);
  // The second step sends 8 header bytes, 64 zero bytes and the 144-byte host blob. The keys
  // change only on 9000, as the first 32 and last 32 bytes of a 64-byte concat KDF over the shared
  // secret.
  const reply r = cmd(0x80, 0x11, 0x01, 0x00, data, 0);
  if (r.sw == 0x9000) {
    const bytes k = concat_kdf_sha512(z, bytes(64, 0), 64);
    std::copy(k.begin(), k.begin() + 32, mac.begin());
    std::copy(k.begin() + 32, k.end(), enc.begin());
  }
  return r.sw;
}

bytes host::agree_session_key(std::uint32_t algorithm) {
  const reply card_half = cmd(0x80, 0x12, 0x00, 0x00, {0x40, 0x00, 0x10, 0x11, 0x00}, 0);
  EXPECT_EQ(card_half.sw, 0x9000);
  EXPECT_EQ(card_half.data.size(), 148u);
  bytes z;
  const bytes host_blob = host_half(card_half.data, z);
  bytes data = from_hex("4000101140000015");
  put_u32(data, algorithm);
  data.resize(data.size() + 64, 0);
  append(data, host_blob);
  EXPECT_EQ(cmd(0x80, 0x12, 0x01, 0x01, data, 0).sw, 0x9000);
  // The length follows the algorithm's second nibble: 0x20 gives 32 bytes, 0x10 gives 24, anything
  // else 16. The key is returned to the caller and never installed as mac or enc.
  const std::size_t length = (algorithm & 0xF0) == 0x20 ? 32 : (algorithm & 0xF0) == 0x10 ? 24 : 16;
  return concat_kdf_sha512(z, bytes(64, 0), length);
}

bytes host::pin_proof(const std::string& pin) {
  const reply challenge = cmd(0x00, 0x84, 0x00, 0x00, {}, 16);
  EXPECT_EQ(challenge.sw, 0x9000);
  std::uint8_t h[32];
  // The AES-128 key is the first 16 bytes of SHA-256 over at most 32 characters of the PIN. ECB
  // then encrypts the 16-byte challenge.
  mbedtls_sha256_ret(reinterpret_cast<const unsigned char*>(pin.data()), std::min<std::size_t>(pin.size(), 32), h, 0);
  bytes proof;
  ecb_crypt({cipher_family::aes, bytes(h, h + 16)}, true, challenge.data, proof);
  return proof;
}

bytes host::device_cryptogram(const std::string& key) {
  const reply challenge = cmd(0x00, 0x84, 0x00, 0x00, {}, 32);
  EXPECT_EQ(challenge.sw, 0x9000);
  bytes cryptogram;
  // The key text itself is the AES key; a 32-character key means AES-256 over two challenge
  // blocks.
  ecb_crypt({cipher_family::aes, text_bytes(key)}, true, challenge.data, cryptogram);
  return cryptogram;
}

std::uint16_t host::verify(std::uint8_t pin, const std::string& text) {
  return cmd(0x00, 0x20, 0x00, pin, pin_proof(text)).sw;
}

std::uint16_t host::authenticate(std::uint8_t key_id, const std::string& key) {
  return cmd(0x00, 0x82, 0x00, key_id, device_cryptogram(key)).sw;
}

std::uint16_t host::select_path(const bytes& path) { return cmd(0x00, 0xA4, 0x08, 0x00, path, 0).sw; }

bytes create_file_record(std::uint8_t type, std::uint16_t fid, std::uint16_t size, const std::string& name,
                         std::uint8_t a1, std::uint8_t a2, std::uint8_t a3) {
  // 27 bytes: 01, type, three access bytes, 00, the name cut or zero-filled to 16, the FID, 00,
  // and the size.
  bytes r{0x01, type, a1, a2, a3, 0x00};
  bytes n = text_bytes(name);
  n.resize(16, 0);
  append(r, n);
  put_u16(r, fid);
  r.push_back(0);
  put_u16(r, size);
  return r;
}

bytes create_directory_record(const std::string& name, std::uint16_t fid, std::uint8_t a1, std::uint8_t a2) {
  bytes r{0x00, a1, a2};
  bytes n = text_bytes(name);
  n.resize(16, 0);
  append(r, n);
  put_u16(r, fid);
  return r;
}

bytes name_io(std::uint16_t offset, const std::string& name) {
  bytes r;
  put_u16(r, offset);
  // The name length is a single byte.
  r.push_back(static_cast<std::uint8_t>(name.size()));
  append(r, text_bytes(name));
  return r;
}

namespace {

bytes instal_record(std::uint8_t id, std::uint32_t algorithm, std::uint8_t type, std::uint8_t tries,
                    const std::string& value, std::uint8_t b42, std::uint8_t b43) {
  // 44 bytes: id, algorithm, type, the tries twice, the value in 32 bytes, FF FF, then b42 and
  // b43. In format, b42 carries user_must_change.
  bytes r{id};
  put_u32(r, algorithm);
  r.insert(r.end(), {type, tries, tries});
  bytes v = text_bytes(value);
  v.resize(32, 0);
  append(r, v);
  r.insert(r.end(), {0xFF, 0xFF, b42, b43});
  return r;
}

bytes format_data() {
  // Layout: phrase and 0 (18 bytes), four 32-byte text fields up to 146, zeros to 150, 00 02 00
  // 00, zeros to 160, 00 02 'M' 'F', then three 37-byte device-key records from 164, ending at
  // 275.
  bytes d = text_bytes("zCOS_FMT_ENABLE_1");
  d.push_back(0);
  for (const char* text : {"Talvern", "Talvern", "Korvex Vantoria", "SIM0000000000001"}) {
    bytes field = text_bytes(text);
    field.resize(32, 0);
    append(d, field);
  }
  d.resize(150, 0);
  d.insert(d.end(), {0x00, 0x02, 0x00, 0x00});
  d.resize(160, 0);
  d.insert(d.end(), {0x00, 0x02, 'M', 'F'});
  for (std::uint8_t last : {10, 16, 10}) {
    put_u32(d, 0x40002020);
    append(d, text_bytes(kDeviceKey));
    d.push_back(last);
  }
  return d;
}

}  // namespace

// An ASSERT failure here returns only from format, so a test that calls it keeps running.
void host::format(std::uint8_t user_must_change) {
  ASSERT_EQ(authenticate(1), 0x9000);
  ASSERT_EQ(agree(), 0x9000);
  const bytes data = format_data();
  ASSERT_EQ(data.size(), 275u);
  ASSERT_EQ(cmd(0x84, 0x02, 0x00, 0x00, data).sw, 0x9000);
  ASSERT_EQ(cmd(0x00, 0xA4, 0x00, 0x00, {0x3F, 0x00}, 0).sw, 0x9000);
  // A second agreement precedes the next wrapped commands. ChangePIN P2 01 then writes key 1 with
  // the value it already had.
  ASSERT_EQ(agree(), 0x9000);
  bytes reset = device_cryptogram(kDeviceKey);
  append(reset, text_bytes(kDeviceKey));
  ASSERT_EQ(cmd(0x84, 0x33, 0x00, 0x01, reset).sw, 0x9000);
  ASSERT_EQ(authenticate(1), 0x9000);
  ASSERT_EQ(cmd(0x84, 0x42, 0x00, 0x00, create_directory_record("root", 0x2000, 0x11, 0x11)).sw, 0x9000);
  ASSERT_EQ(cmd(0x84, 0x31, 0x00, 0x00, instal_record(1, 0x40002000, 0x82, 15, kSoPin, 0, 16)).sw, 0x9000);
  ASSERT_EQ(cmd(0x84, 0x31, 0x00, 0x00, instal_record(2, 0x40002000, 0x82, 10, kUserPin, user_must_change, 1)).sw,
            0x9000);
  for (std::uint8_t id = 3; id <= 10; ++id) {
    ASSERT_EQ(cmd(0x84, 0x31, 0x00, 0x00, instal_record(id, 0x4FFFFFFF, 0x84, 0, "", 0, 0)).sw, 0x9000);
  }
  // The SO stays verified after format returns, until ClearSecureState.
  ASSERT_EQ(verify(1, kSoPin), 0x9000);
  ASSERT_EQ(cmd(0x84, 0x42, 0x00, 0x00, create_file_record(0, 0x2001, 32, "cardid", 0xFF, 0x10)).sw, 0x9000);
  ASSERT_EQ(cmd(0x84, 0x42, 0x00, 0x00, create_file_record(0, 0x2002, 16, "cardcf", 0xFF, 0x11)).sw, 0x9000);
  ASSERT_EQ(cmd(0x84, 0x42, 0x00, 0x00, create_file_record(0, 0x2003, 16, "cardapps", 0xFF, 0x10)).sw, 0x9000);
  bytes write = {0x01};
  append(write, name_io(0, "cardapps"));
  append(write, from_hex("6D73637000000000"));
  ASSERT_EQ(cmd(0x84, 0x45, 0x40, 0x00, write).sw, 0x9000);
  write = {0x00};
  append(write, name_io(0, "cardid"));
  append(write, text_bytes("SIM0000000000001"));
  ASSERT_EQ(cmd(0x84, 0x45, 0x40, 0x00, write).sw, 0x9000);
  ASSERT_EQ(cmd(0x84, 0x42, 0x00, 0x00, create_directory_record("mscp", 0x4000, 0xFF, 0xFF)).sw, 0x9000);
  ASSERT_EQ(cmd(0x84, 0x42, 0x00, 0x00, create_file_record(0, 0x4001, 688, "cmapfile", 0xFF, 0x11)).sw, 0x9000);
  ASSERT_EQ(cmd(0xF0, 0x40, 0x01, 0x00).sw, 0x9000);
}

}  // namespace vtsim::testing

// PIN and authentication commands. PINs are proven, never sent for comparison: the host
// answers the last 16-byte challenge with AES-128-ECB under the first half of SHA-256(PIN).
#include <mbedtls/sha256.h>

#include <cstring>

#include "simulator/card/card.h"
#include "simulator/card/status.h"
#include "simulator/crypto/random.h"

namespace vtsim {
namespace {

// INSTAL record: id, algorithm (4), type, limit, remaining, PIN text (32) at 8..39, access bytes
// at 40 and 41, must-change at 42 and level at 43.
constexpr std::size_t kInstalLength = 44;
// A proof is one AES block answering a 16-byte challenge.
constexpr std::size_t kProofLength = 16;
constexpr std::size_t kMaxPinLength = 32;
// Upper bound on the Le of GetChallenge.
constexpr std::size_t kMaxChallenge = 1024;

// The last argument 0 selects SHA-256 rather than SHA-224. Only the first 16 of the 32 digest
// bytes become the key, and the full digest is wiped.
std::array<std::uint8_t, 16> proof_key_of(byte_view pin_text) {
  std::uint8_t digest[32];
  mbedtls_sha256_ret(pin_text.data(), pin_text.size(), digest, 0);
  std::array<std::uint8_t, 16> key{};
  std::memcpy(key.data(), digest, 16);
  wipe(digest, sizeof digest);
  return key;
}

// Every byte pair is examined and the differences are OR-ed together, so the loop never stops at
// the first mismatch. Different lengths fail at once.
bool same(byte_view a, byte_view b) {
  if (a.size() != b.size()) return false;
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

// PIN identifiers run from 1 to 15.
bool valid_pin_id(std::uint8_t id) { return id >= 1 && id <= 15; }

// Sets a PIN's value from its text: a fresh value has all its tries and need not be changed.
void set_pin_value(pin_object& pin, byte_view text) {
  pin.proof_key = proof_key_of(text);
  pin.empty = false;
  pin.remaining = pin.limit;
  pin.must_change = false;
}

}  // namespace

// Moves the challenge out and clears it, so each challenge can answer at most one check.
bytes card::take_challenge() {
  bytes c = std::move(v_.challenge);
  v_.challenge.clear();
  return c;
}

response card::instal_pin(const command_apdu& c) {
  if (c.p1 != 0 || c.p2 != 0) return sw::wrong_p1p2;
  if (c.data.size() != kInstalLength) return sw::wrong_length;
  if (!rule_met(access::device_or_so)) return sw::security_not_satisfied;
  const byte_view d = c.data;
  const std::uint8_t id = d[0];
  if (!valid_pin_id(id)) return sw::wrong_data;
  pin_object pin;
  pin.algorithm = get_u32(d, 1);
  pin.type = d[5];
  pin.limit = d[6];
  // Remaining tries are clamped to the limit; a limit of 5 with remaining 9 stores 5.
  pin.remaining = std::min(d[7], d[6]);
  pin.access1 = d[40];
  pin.access2 = d[41];
  pin.must_change = d[42] != 0;
  pin.level = d[43];
  const byte_view value = d.subspan(8, kMaxPinLength);
  std::size_t text_length = 0;
  while (text_length < value.size() && value[text_length] != 0) ++text_length;
  // A PIN with no algorithm or no text is stored empty, with no proof key.
  pin.empty = pin.algorithm == alg::no_algorithm || text_length == 0;
  if (!pin.empty) {
    // A PIN with a value needs a non-zero retry limit.
    if (pin.limit == 0) return sw::wrong_data;
    pin.proof_key = proof_key_of(value.subspan(0, text_length));
  }
  st_.pins[id] = pin;
  // The map holds its own copy, so the local proof key is wiped.
  wipe(pin.proof_key.data(), pin.proof_key.size());
  // Installing revokes any earlier verification of this id.
  v_.verified.reset(id);
  dirty_ = true;
  return sw::ok;
}

response card::get_challenge(const command_apdu& c) {
  if (c.p1 > 1 || c.p2 != 0) return sw::wrong_p1p2;
  if (!c.data.empty() || !c.le || *c.le > kMaxChallenge) return sw::wrong_length;
  bytes out = random_bytes(*c.le);
  // P1 00 stores the bytes as the challenge the next proof must answer, replacing any earlier one.
  if (c.p1 == 0) v_.challenge = out;  // P1 01 only draws random bytes
  return out;
}

response card::check_pin_proof(std::uint8_t id, byte_view proof) {
  const auto it = st_.pins.find(id);
  if (it == st_.pins.end()) return sw::data_not_found;
  pin_object& pin = it->second;
  if (pin.empty) return sw::reference_not_usable;
  if (pin.remaining == 0) return sw::blocked;
  // A challenge that is not 16 bytes gives nullopt. That case is refused without costing a try,
  // but the challenge is still consumed.
  const auto good = answers_challenge(pin.proof_key, kProofLength, proof);
  if (!good) return sw::conditions_not_satisfied;
  // A wrong proof costs one try, revokes verification and reports the tries left.
  if (!*good) {
    --pin.remaining;
    v_.verified.reset(id);
    dirty_ = true;
    return sw::tries_left(pin.remaining);
  }
  // A correct proof restores the full try count.
  if (pin.remaining != pin.limit) {
    pin.remaining = pin.limit;
    dirty_ = true;
  }
  return sw::ok;
}

// The stored challenge is encrypted under key with AES in ECB mode and compared with the answer.
// It is taken first, so even a length mismatch uses it up.
std::optional<bool> card::answers_challenge(byte_view key, std::size_t length, byte_view answer) {
  const bytes challenge = take_challenge();
  if (challenge.size() != length) return std::nullopt;
  block_key k{cipher_family::aes, bytes(key.begin(), key.end())};
  bytes expected;
  ecb_crypt(k, true, challenge, expected);
  wipe(k.key);
  const bool good = same(expected, answer);
  wipe(expected);
  return good;
}

response card::check_device_cryptogram(std::uint8_t key_id, byte_view cryptogram) {
  // Device key ids run from 1 to the number of keys and map to index id-1.
  if (key_id < 1 || key_id > st_.keys.size()) return sw::data_not_found;
  device_key& key = st_.keys[key_id - 1];
  if (key.remaining == 0) return sw::blocked;
  // Device cryptograms answer a 32-byte challenge.
  const auto good = answers_challenge(key.value, 32, cryptogram);
  if (!good) return sw::conditions_not_satisfied;
  if (!*good) {
    --key.remaining;
    v_.authenticated.reset(key_id);
    dirty_ = true;
    return sw::tries_left(key.remaining);
  }
  // Success restores device_key_tries.
  if (key.remaining != device_key_tries) {
    key.remaining = device_key_tries;
    dirty_ = true;
  }
  return sw::ok;
}

response card::external_auth(const command_apdu& c) {
  if (c.p1 != 0) return sw::wrong_p1p2;
  if (c.data.size() != 32) return sw::wrong_length;
  // P2 names the device key, and success sets that key's authenticated bit.
  response r = check_device_cryptogram(c.p2, c.data);
  if (r.sw == sw::ok) v_.authenticated.set(c.p2);
  return r;
}

response card::verify_pin(const command_apdu& c) {
  if (c.p1 != 0 || !valid_pin_id(c.p2)) return sw::wrong_p1p2;
  if (c.data.size() != kProofLength) return sw::wrong_length;
  response r = check_pin_proof(c.p2, c.data);
  if (r.sw != sw::ok) return r;
  v_.verified.set(c.p2);
  const pin_object& pin = st_.pins[c.p2];
  // A PIN flagged must-change is still marked verified, but the reply carries a distinct status
  // with the tries left.
  return pin.must_change ? response(sw::verified_must_change(pin.remaining)) : response(sw::ok);
}

// Record of one PIN (11 bytes): identifier (32-bit), status (bit 0 verified, bit 1 blocked,
// bit 2 no value), remaining tries, retry limit, type, the two access bytes, must-change flag.
bytes card::pin_record(std::uint8_t id, const pin_object& pin) const {
  // The record is 4+1+6 = 11 bytes.
  bytes out;
  put_u32(out, id);
  std::uint8_t status = 0;
  if (v_.verified.test(id)) status |= 1;
  // Only a PIN that has a value counts as blocked when its tries reach zero.
  if (!pin.empty && pin.remaining == 0) status |= 2;
  if (pin.empty) status |= 4;
  out.insert(out.end(), {status, pin.remaining, pin.limit, pin.type, pin.access1, pin.access2,
                         static_cast<std::uint8_t>(pin.must_change ? 1 : 0)});
  return out;
}

response card::get_pin_info(const command_apdu& c) {
  if (!c.data.empty()) return sw::wrong_length;
  if (c.p2 == 0x03) {  // the list; selector 0 lists every PIN object, 1 only those with a value
    if (c.p1 > 1) return sw::wrong_p1p2;
    bytes out;
    for (const auto& [id, pin] : st_.pins) {
      if (c.p1 == 1 && pin.empty) continue;
      append(out, pin_record(id, pin));
    }
    return out;
  }
  // A single record is requested with P1 00 and P2 naming the PIN.
  if (c.p1 != 0 || !valid_pin_id(c.p2)) return sw::wrong_p1p2;
  const auto it = st_.pins.find(c.p2);
  if (it == st_.pins.end()) return sw::data_not_found;
  return pin_record(c.p2, it->second);
}

response card::change_pin(const command_apdu& c) {
  if (c.p1 != 0 || !valid_pin_id(c.p2)) return sw::wrong_p1p2;
  // P2 01 after a 32-byte challenge: device cryptogram and a new device key 1.
  if (c.p2 == 1 && v_.challenge.size() == 32) {
    if (c.data.size() != 64) return sw::wrong_length;
    response r = check_device_cryptogram(1, c.data.subspan(0, 32));
    if (r.sw != sw::ok) return r;
    // Bytes 32..63 become the new device key 1, with its tries reset.
    std::memcpy(st_.keys[0].value.data(), c.data.data() + 32, 32);
    st_.keys[0].remaining = device_key_tries;
    dirty_ = true;
    return sw::ok;
  }
  // The data is the 16-byte proof followed by 1..32 bytes of new PIN text.
  if (c.data.size() <= kProofLength || c.data.size() > kProofLength + kMaxPinLength) return sw::wrong_length;
  response r = check_pin_proof(c.p2, c.data.subspan(0, kProofLength));
  if (r.sw != sw::ok) return r;
  // The new value restores all tries and clears must-change, and the PIN counts as verified
  // because its proof was just shown.
  set_pin_value(st_.pins[c.p2], c.data.subspan(kProofLength));
  v_.verified.set(c.p2);
  dirty_ = true;
  return sw::ok;
}

response card::unblock_pin(const command_apdu& c) {
  // Only P2 02 is accepted, with P1 from 0 to 2.
  if (c.p2 != 2 || c.p1 > 2) return sw::wrong_p1p2;
  const auto target = st_.pins.find(c.p2);
  if (c.p1 == 2) {  // UnLoadPIN: the officer, with device key 3, sets the user PIN
    if (c.data.empty() || c.data.size() > kMaxPinLength) return sw::wrong_length;
    // UnLoadPIN needs PIN 1 verified and device key 3 authenticated. Its data is the new PIN text
    // itself, not a proof.
    if (!pin_verified(1) || !v_.authenticated.test(3)) return sw::security_not_satisfied;
    if (target == st_.pins.end()) return sw::data_not_found;
    set_pin_value(target->second, c.data);
    v_.verified.reset(c.p2);
    dirty_ = true;
    return sw::ok;
  }
  // Modes 0 and 1: the officer's proof over the last challenge, then the new user PIN.
  if (c.data.size() <= kProofLength || c.data.size() > kProofLength + kMaxPinLength) return sw::wrong_length;
  if (target == st_.pins.end()) return sw::data_not_found;
  // The proof is checked against PIN 1, not the target, so a wrong proof costs PIN 1 a try.
  response r = check_pin_proof(1, c.data.subspan(0, kProofLength));
  if (r.sw != sw::ok) return r;
  set_pin_value(target->second, c.data.subspan(kProofLength));
  v_.verified.reset(c.p2);
  dirty_ = true;
  return sw::ok;
}

response card::clear_secure_state(const command_apdu& c) {
  if (c.p1 != 0 || c.p2 != 0) return sw::wrong_p1p2;
  if (!c.data.empty()) return sw::wrong_length;
  // All PIN verifications and device authentications are dropped, and any pending challenge is
  // wiped.
  v_.verified.reset();
  v_.authenticated.reset();
  wipe(v_.challenge);
  v_.challenge.clear();
  return sw::ok;
}

}  // namespace vtsim

// Key agreement on P-521 for secure messaging (SecureMessageKAS) and for session keys
// (SessionKeyKAS). The card's ephemeral key serves one agreement.
#include "simulator/card/card.h"
#include "simulator/card/status.h"
#include "simulator/crypto/asym.h"
#include "simulator/crypto/concat_kdf.h"

namespace vtsim {
namespace {

constexpr unsigned kCurve = 521;
constexpr std::size_t kBlob = 144;
constexpr std::size_t kField = 68;
constexpr std::size_t kMaxPartyInfo = 512;

// The agreement blob: bit length 521 little-endian (09 02 00 00), X and Y in 68-byte fields, four zero bytes.
bytes agreement_blob(const bytes& x, const bytes& y) {
  bytes out{0x09, 0x02, 0x00, 0x00};
  bytes field;
  fit_right(x, kField, field);
  append(out, field);
  fit_right(y, kField, field);
  append(out, field);
  out.insert(out.end(), 4, 0);
  return out;
}

bool read_agreement_blob(byte_view blob, bytes& x, bytes& y) {
  if (blob.size() != kBlob || blob[0] != 0x09 || blob[1] != 0x02 || blob[2] != 0 || blob[3] != 0) return false;
  x = strip_zeros(blob.subspan(4, kField));
  y = strip_zeros(blob.subspan(72, kField));
  return true;
}

bool is_card_key_request(byte_view d) {
  return d.size() == 5 && get_u32(d, 0) == alg::ec521 && d[4] == 0;
}

// Answers the card-key half: a fresh ephemeral key, kept in `scalar` for the host half.
response card_half(bytes& scalar) {
  bytes x, y;
  wipe(scalar);
  if (!ec_generate(kCurve, scalar, x, y)) return sw::no_precise_diagnosis;
  bytes out;
  put_u32(out, alg::ec521);
  append(out, agreement_blob(x, y));
  return out;
}

// Z = x coordinate of (card scalar)·(host point); the scalar is used up either way.
std::optional<bytes> shared_secret(bytes& scalar, byte_view host_blob, std::uint16_t& refusal) {
  if (scalar.empty()) {
    refusal = sw::conditions_not_satisfied;
    return std::nullopt;
  }
  bytes x, y, z;
  const bool ok = read_agreement_blob(host_blob, x, y) && ecdh_shared_x(kCurve, scalar, x, y, z);
  wipe(scalar);
  scalar.clear();
  if (!ok) {
    refusal = sw::wrong_data;
    return std::nullopt;
  }
  return z;
}

}  // namespace

response card::secure_message_kas(const command_apdu& c) {
  if (c.p2 != 0) return sw::wrong_p1p2;
  if (c.p1 == 0) {
    if (!is_card_key_request(c.data)) return sw::wrong_data;
    return card_half(v_.sm_ephemeral);
  }
  if (c.p1 != 1) return sw::wrong_p1p2;
  // 40 00 10 11, 40 00 00 15, two 32-byte party identifiers, the host blob.
  if (c.data.size() != 8 + 64 + kBlob) return sw::wrong_length;
  if (get_u32(c.data, 0) != alg::ec521 || get_u32(c.data, 4) != alg::sha512) return sw::wrong_data;
  std::uint16_t refusal = 0;
  auto z = shared_secret(v_.sm_ephemeral, c.data.subspan(72), refusal);
  if (!z) return refusal;
  bytes k = concat_kdf_sha512(*z, c.data.subspan(8, 64), 64);
  wipe(*z);
  std::copy(k.begin(), k.begin() + 32, v_.sm_mac.begin());
  std::copy(k.begin() + 32, k.end(), v_.sm_enc.begin());
  wipe(k);
  v_.sm_agreed = true;
  return sw::ok;
}

response card::session_key_kas(const command_apdu& c) {
  if (c.p1 == 0 && c.p2 == 0) {
    if (!is_card_key_request(c.data)) return sw::wrong_data;
    return card_half(v_.session_ephemeral);
  }
  if (c.p1 != 1 || c.p2 != 1) return sw::wrong_p1p2;
  // 40 00 10 11, 40 00 00 15, the session-key algorithm, party information, the host blob.
  if (c.data.size() < 12 + kBlob || c.data.size() > 12 + kMaxPartyInfo + kBlob) return sw::wrong_length;
  if (get_u32(c.data, 0) != alg::ec521 || get_u32(c.data, 4) != alg::sha512) return sw::wrong_data;
  const std::uint32_t algorithm = get_u32(c.data, 8);
  const byte_view party = c.data.subspan(12, c.data.size() - 12 - kBlob);
  std::uint16_t refusal = 0;
  auto z = shared_secret(v_.session_ephemeral, c.data.subspan(c.data.size() - kBlob), refusal);
  if (!z) return refusal;
  auto& slot = v_.transport_keys[algorithm];
  wipe(slot);
  slot = concat_kdf_sha512(*z, party, sym_key_length(algorithm));
  wipe(*z);
  return sw::ok;
}

}  // namespace vtsim

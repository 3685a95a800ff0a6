/*
 * RSA work for token keys, split between the card and mbed TLS through rsa_public_key. Each
 * operation first derives k with modulus_length and checks data and buffer sizes against it. It
 * then either sends a private operation to the key's container via card_operation, or loads the
 * public values with load_public and computes locally. Card answers land in 512-byte key_buffers
 * and reach the caller only after their length is checked. Pair generation harmonises the
 * templates, has the card generate and export the public record, and copies modulus, exponent, key
 * spec and container name into both objects.
 */
#include "pkcs11/mechanisms/pkcs11_token_rsa_handler.h"

#include <algorithm>
#include <array>
#include <vector>

#include "cardos/strong_random.h"
#include "pkcs11/common/pkcs11_vendor.h"
#include "pkcs11/mechanisms/card_hash.h"
#include "pkcs11/mechanisms/key_buffer.h"
#include "pkcs11/mechanisms/key_pair_templates.h"
#include "pkcs11/mechanisms/pkcs11_mechanism_host.h"
#include "pkcs11/mechanisms/rsa_padding.h"
#include "pkcs11/mechanisms/rsa_public_blob.h"
#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

namespace {

// PKCS#1 v1.5 padding takes at least 11 bytes. So a 1024-bit key (k = 128) carries at most 117
// bytes of data, and a 2048-bit key at most 245.
constexpr std::size_t pkcs1_overhead = 11;
// The algorithm identifiers export_public must report for a 1024-bit and a 2048-bit pair.
constexpr std::uint32_t card_rsa_1024 = 0x40001000;
constexpr std::uint32_t card_rsa_2048 = 0x40001001;

using op = pkcs11_card_keys::private_op;

}  // namespace

CK_RV pkcs11_token_rsa_handler::modulus_length(const pkcs11_object& key, std::size_t& k) {
  CK_ULONG bits = 0;
  // CKA_MODULUS_BITS wins when both attributes are present; otherwise a 256-byte CKA_MODULUS gives
  // 2048 bits and k = 256.
  if (const auto* record = key.find_attribute(CKA_MODULUS_BITS))
    bits = record->as_ulong();
  else if (const auto* modulus = key.find_attribute(CKA_MODULUS))
    bits = 8 * modulus->length();
  else
    return CKR_ATTRIBUTE_TYPE_INVALID;
  if (bits != 1024 && bits != 2048) return CKR_KEY_SIZE_RANGE;
  k = bits / 8;
  return CKR_OK;
}

CK_RV pkcs11_token_rsa_handler::load_public(pkcs11_object& key, std::size_t k, rsa_public_key& rsa) {
  // Only a token object lacking CKA_MODULUS is completed from the card; any other key must already
  // carry its public values.
  if (key.is_token_object() && !key.has_attribute(CKA_MODULUS)) {
    pkcs11_card_keys* card = host_ != nullptr ? host_->card_keys() : nullptr;
    if (card == nullptr) return CKR_DEVICE_ERROR;
    if (CK_RV rv = card->complete(key); rv != CKR_OK) return rv;
  }
  rsa_public_blob blob;
  if (CK_RV rv = rsa_public_blob::from_key(key, blob); rv != CKR_OK) return rv;
  // CKA_MODULUS_BITS and CKA_MODULUS must tell the same size.
  if (blob.modulus().size() != k) return CKR_KEY_SIZE_RANGE;
  return rsa.load(blob);
}

CK_RV pkcs11_token_rsa_handler::load_public_for(pkcs11_object& key, std::span<const std::uint8_t> data,
                                                rsa_public_key& rsa) {
  std::size_t k = 0;
  if (CK_RV rv = modulus_length(key, k); rv != CKR_OK) return rv;
  if (data.size() != k) return CKR_DATA_LEN_RANGE;
  return load_public(key, k, rsa);
}

CK_RV pkcs11_token_rsa_handler::encrypt_public(
    pkcs11_object& key, std::size_t k, CK_BYTE* out, CK_ULONG* out_len,
    const std::function<CK_RV(rsa_public_key&, std::span<std::uint8_t>)>& encrypt) {
  // A null out is a size query that only sets *out_len to k. The key is not loaded then, so the
  // query succeeds even when its public values are missing.
  if (out != nullptr) {
    if (*out_len < k) {
      *out_len = static_cast<CK_ULONG>(k);
      return CKR_BUFFER_TOO_SMALL;
    }
    rsa_public_key rsa;
    if (CK_RV rv = load_public(key, k, rsa); rv != CKR_OK) return rv;
    // The callback fills exactly k bytes of out; *out_len is set only once it succeeds, so a
    // failure leaves it as passed.
    if (CK_RV rv = encrypt(rsa, {out, k}); rv != CKR_OK) return rv;
  }
  *out_len = static_cast<CK_ULONG>(k);
  return CKR_OK;
}

CK_RV pkcs11_token_rsa_handler::card_operation(const pkcs11_object& key, op operation, std::uint32_t hash_id,
                                               std::span<const std::uint8_t> data, std::span<std::uint8_t, 512> out,
                                               std::size_t& length) {
  pkcs11_card_keys* card = host_ != nullptr ? host_->card_keys() : nullptr;
  if (card == nullptr) return CKR_DEVICE_ERROR;
  card_key_place place;
  // locate finds the key's place on the card. The length is reset before the command so a failure
  // does not leave an earlier value behind.
  if (CK_RV rv = card->locate(key, place); rv != CKR_OK) return rv;
  length = 0;
  return card->private_operation(operation, place, hash_id, data, out, length);
}

CK_RV pkcs11_token_rsa_handler::rsa_sign(pkcs11_object& key, std::uint32_t hash_id,
                                         std::span<const std::uint8_t> data, CK_BYTE* signature,
                                         CK_ULONG* signature_len) {
  std::size_t k = 0;
  if (CK_RV rv = modulus_length(key, k); rv != CKR_OK) return rv;
  // The buffer is checked before the data length, so a short buffer with too much data gives
  // CKR_BUFFER_TOO_SMALL; a size query still has its data length checked.
  if (signature != nullptr && *signature_len < k) return CKR_BUFFER_TOO_SMALL;
  if (data.size() > k - pkcs1_overhead) return CKR_DATA_LEN_RANGE;
  if (signature == nullptr) {
    *signature_len = static_cast<CK_ULONG>(k);
    return CKR_OK;
  }
  key_buffer<512> answer;
  std::size_t length = 0;
  if (CK_RV rv = card_operation(key, op::sign, hash_id, data, answer.room(), length); rv != CKR_OK) return rv;
  // A signature is exactly k bytes; any other answer length is a device error and nothing is
  // copied.
  if (length != k) return CKR_DEVICE_ERROR;
  std::copy_n(answer.data(), k, signature);
  *signature_len = static_cast<CK_ULONG>(k);
  return CKR_OK;
}

CK_RV pkcs11_token_rsa_handler::rsa_verify(pkcs11_object& key, std::uint32_t hash_id,
                                           std::span<const std::uint8_t> data,
                                           std::span<const std::uint8_t> signature) {
  std::size_t k = 0;
  if (CK_RV rv = modulus_length(key, k); rv != CKR_OK) return rv;
  // The data is bounded as for signing, and the signature must be exactly one modulus long before
  // the key is even loaded.
  if (data.size() > k - pkcs1_overhead) return CKR_DATA_LEN_RANGE;
  if (signature.size() != k) return CKR_SIGNATURE_LEN_RANGE;
  rsa_public_key rsa;
  if (CK_RV rv = load_public(key, k, rsa); rv != CKR_OK) return rv;
  return rsa.verify_pkcs1(hash_id, data, signature);
}

CK_RV pkcs11_token_rsa_handler::rsa_public_raw(pkcs11_object& key, std::span<std::uint8_t> data) {
  rsa_public_key rsa;
  if (CK_RV rv = load_public_for(key, data, rsa); rv != CKR_OK) return rv;
  return rsa.raw(data);
}

CK_RV pkcs11_token_rsa_handler::rsa_private_raw(pkcs11_object& key, std::span<std::uint8_t> data) {
  std::size_t k = 0;
  if (CK_RV rv = modulus_length(key, k); rv != CKR_OK) return rv;
  if (data.size() != k) return CKR_DATA_LEN_RANGE;
  key_buffer<512> answer;
  std::size_t length = 0;
  if (CK_RV rv = card_operation(key, op::raw, 0, data, answer.room(), length); rv != CKR_OK) return rv;
  if (length != k) return CKR_DEVICE_ERROR;
  // The card's k-byte result replaces the input in place.
  std::copy_n(answer.data(), k, data.begin());
  return CKR_OK;
}

CK_RV pkcs11_token_rsa_handler::rsa_encrypt(pkcs11_object& key, std::span<const std::uint8_t> data, CK_BYTE* out,
                                            CK_ULONG* out_len) {
  std::size_t k = 0;
  if (CK_RV rv = modulus_length(key, k); rv != CKR_OK) return rv;
  // The data bound is checked before encrypt_public, so even a null out rejects more than k − 11
  // bytes.
  if (data.size() > k - pkcs1_overhead) return CKR_DATA_LEN_RANGE;
  return encrypt_public(key, k, out, out_len,
                        [&](rsa_public_key& rsa, std::span<std::uint8_t> to) { return rsa.encrypt_pkcs1(data, to); });
}

// Unlike encrypt_public, the needed length is known only after the card has worked. A short buffer
// gets that length and CKR_BUFFER_TOO_SMALL, and a retry runs the card operation again.
CK_RV pkcs11_token_rsa_handler::deliver(std::span<const std::uint8_t> plain, CK_BYTE* out, CK_ULONG* out_len) {
  if (*out_len < plain.size()) {
    *out_len = static_cast<CK_ULONG>(plain.size());
    return CKR_BUFFER_TOO_SMALL;
  }
  std::ranges::copy(plain, out);
  *out_len = static_cast<CK_ULONG>(plain.size());
  return CKR_OK;
}

CK_RV pkcs11_token_rsa_handler::rsa_decrypt(pkcs11_object& key, std::span<const std::uint8_t> data, CK_BYTE* out,
                                            CK_ULONG* out_len) {
  std::size_t k = 0;
  if (CK_RV rv = modulus_length(key, k); rv != CKR_OK) return rv;
  if (data.size() != k) return CKR_DATA_LEN_RANGE;
  key_buffer<512> answer;
  std::size_t length = 0;
  if (CK_RV rv = card_operation(key, op::decrypt, 0, data, answer.room(), length); rv != CKR_OK) return rv;
  // The card removed the padding: at most k - 11 bytes can be left.
  if (length > k - pkcs1_overhead) return CKR_DEVICE_ERROR;
  return deliver(std::span(answer.data(), length), out, out_len);
}

CK_RV pkcs11_token_rsa_handler::rsa_oaep_encrypt(pkcs11_object& key, const oaep_parameters& params,
                                                 std::span<const std::uint8_t> data, CK_BYTE* out,
                                                 CK_ULONG* out_len) {
  std::size_t k = 0;
  if (CK_RV rv = modulus_length(key, k); rv != CKR_OK) return rv;
  // size_of gives 0 for a hash it does not know, which is refused as an unsupported mechanism.
  const std::size_t h_len = card_hash::size_of(params.hash);
  if (h_len == 0) return CKR_MECHANISM_INVALID;
  // EME-OAEP takes 2·hLen + 2 bytes of overhead: with SHA-256 (hLen 32) and k = 256, at most 190
  // bytes fit.
  if (data.size() + 2 * h_len + 2 > k) return CKR_DATA_LEN_RANGE;
  return encrypt_public(key, k, out, out_len, [&](rsa_public_key& rsa, std::span<std::uint8_t> to) {
    // A fresh random seed of hLen bytes is drawn for each call. A failing random source gives
    // CKR_FUNCTION_FAILED before anything is encoded.
    key_buffer<card_hash::max_size> seed;
    if (strong_random(seed.room().first(h_len)) != 0) return CK_RV{CKR_FUNCTION_FAILED};
    if (CK_RV rv = rsa_padding::oaep_encode(params.hash, params.mgf_hash, params.label, data,
                                            seed.room().first(h_len), to);
        rv != CKR_OK)
      return rv;
    // The encoded block in to is raised to e in place, so out ends up holding the ciphertext.
    return rsa.raw(to);
  });
}

CK_RV pkcs11_token_rsa_handler::rsa_oaep_decrypt(pkcs11_object& key, const oaep_parameters& params,
                                                 std::span<const std::uint8_t> data, CK_BYTE* out,
                                                 CK_ULONG* out_len) {
  std::size_t k = 0;
  if (CK_RV rv = modulus_length(key, k); rv != CKR_OK) return rv;
  if (data.size() != k) return CKR_DATA_LEN_RANGE;
  // A key without a container name has no container to decrypt in.
  const auto* name = key.find_attribute(CKA_CONTAINER_NAME);
  if (name == nullptr) return CKR_ATTRIBUTE_TYPE_INVALID;
  // A container name over 256 bytes is refused before the card is asked.
  if (name->length() > 256) return CKR_BUFFER_TOO_SMALL;
  key_buffer<512> em;
  std::size_t length = 0;
  // The card performs only the raw private operation here; the OAEP padding of the k-byte block is
  // checked and removed locally.
  if (CK_RV rv = card_operation(key, op::raw, 0, data, em.room(), length); rv != CKR_OK) return rv;
  if (length != k) return CKR_DEVICE_ERROR;
  key_buffer<512> message;
  std::size_t message_len = 0;
  if (CK_RV rv = rsa_padding::oaep_decode(params.hash, params.mgf_hash, params.label, std::span(em.data(), k),
                                          message.room(), message_len);
      rv != CKR_OK)
    return rv;
  return deliver(std::span(message.data(), message_len), out, out_len);
}

CK_RV pkcs11_token_rsa_handler::x931_signature(pkcs11_object& key, std::span<std::uint8_t> data) {
  rsa_public_key rsa;
  if (CK_RV rv = load_public_for(key, data, rsa); rv != CKR_OK) return rv;
  // load_public_for checks that data is k bytes and loads n, which the comparison with n − data
  // needs.
  return rsa.smaller_of_complement(data);
}

CK_RV pkcs11_token_rsa_handler::x931_recover(pkcs11_object& key, std::span<std::uint8_t> data) {
  rsa_public_key rsa;
  if (CK_RV rv = load_public_for(key, data, rsa); rv != CKR_OK) return rv;
  if (CK_RV rv = rsa.raw(data); rv != CKR_OK) return rv;
  // data now holds the public operation's result, and the low nibble of its last byte decides
  // whether it stands as is.
  if ((data.back() & 0x0F) == 0x0C) return CKR_OK;
  return rsa.complement(data);
}

}  // namespace vt

namespace vt {

CK_RV pkcs11_token_rsa_handler::rsa_generate_pair(pkcs11_object& public_key, pkcs11_object& private_key) {
  pkcs11_card_keys* card = host_ != nullptr ? host_->card_keys() : nullptr;
  if (card == nullptr) return CKR_DEVICE_ERROR;
  card_key_place place;
  bool created = false;
  // Same flow as ec_generate_pair: a container that harmonise_key_pair created is discarded again
  // when generation fails.
  CK_RV rv = harmonise_key_pair(public_key, private_key, *card, place, created);
  if (rv == CKR_OK) rv = make_rsa_pair(*card, place, public_key, private_key);
  // A container made for a pair that did not come is not left behind.
  if (rv != CKR_OK && created) card->discard_container_if_empty(public_key);
  return rv;
}

CK_RV pkcs11_token_rsa_handler::make_rsa_pair(pkcs11_card_keys& card, const card_key_place& place,
                                              pkcs11_object& public_key, pkcs11_object& private_key) {
  // The size comes from the public template. With neither attribute, bits stays 0 and is refused
  // as CKR_ATTRIBUTE_VALUE_INVALID, not the CKR_KEY_SIZE_RANGE that modulus_length gives.
  CK_ULONG bits = 0;
  if (const auto* record = public_key.find_attribute(CKA_MODULUS_BITS))
    bits = record->as_ulong();
  else if (const auto* modulus = public_key.find_attribute(CKA_MODULUS))
    bits = 8 * modulus->length();
  if (bits != 1024 && bits != 2048) return CKR_ATTRIBUTE_VALUE_INVALID;

  // Neither object is written until the card's export reports the expected algorithm and record
  // size.
  if (CK_RV rv = card.generate_pair(place, static_cast<std::uint32_t>(bits)); rv != CKR_OK) return rv;
  rsa_public_blob blob;
  std::uint32_t algorithm = 0;
  std::size_t length = 0;
  if (CK_RV rv = card.export_public(place, algorithm, blob.bytes, length); rv != CKR_OK) return rv;
  const std::uint32_t expected = bits == 1024 ? card_rsa_1024 : card_rsa_2048;
  if (algorithm != expected || length != rsa_public_blob::size) return CKR_DEVICE_ERROR;

  // The modulus is the last bits/8 bytes of its field in the record: a 1024-bit key takes the
  // field's final 128 bytes. The exponent loop keeps at least one byte, so 00 00 01 00 01 becomes
  // 01 00 01.
  const std::span<const std::uint8_t> modulus =
      std::span(blob.bytes).subspan(rsa_public_blob::modulus_at + rsa_public_blob::modulus_field - bits / 8, bits / 8);
  // Without leading zeros, as the key reads back from the card later.
  std::span<const std::uint8_t> exponent = blob.exponent();
  while (exponent.size() > 1 && exponent.front() == 0) exponent = exponent.subspan(1);
  const CK_ULONG spec = place.key_spec;
  const auto* name = public_key.find_attribute(CKA_CONTAINER_NAME);
  const std::vector<CK_BYTE> container(name->bytes().begin(), name->bytes().end());

  // The public object also gets CKA_MODULUS_BITS; the private object below gets the modulus and
  // exponent but no bit count.
  public_key.set_ulong(CKA_CLASS, CKO_PUBLIC_KEY);
  public_key.set_ulong(CKA_MODULUS_BITS, bits);
  public_key.set_ulong(CKA_KEY_TYPE, CKK_RSA);
  public_key.set_attribute(CKA_MODULUS, modulus.data(), static_cast<CK_ULONG>(modulus.size()));
  public_key.set_attribute(CKA_PUBLIC_EXPONENT, exponent.data(), static_cast<CK_ULONG>(exponent.size()));
  public_key.set_flag(CKA_LOCAL, true);
  public_key.set_flag(CKA_TOKEN, true);
  public_key.set_ulong(CKA_KEY_SPEC, spec);
  public_key.set_attribute(CKA_CONTAINER_NAME, container.data(), static_cast<CK_ULONG>(container.size()));

  private_key.set_ulong(CKA_CLASS, CKO_PRIVATE_KEY);
  private_key.set_ulong(CKA_KEY_TYPE, CKK_RSA);
  private_key.set_attribute(CKA_MODULUS, modulus.data(), static_cast<CK_ULONG>(modulus.size()));
  private_key.set_attribute(CKA_PUBLIC_EXPONENT, exponent.data(), static_cast<CK_ULONG>(exponent.size()));
  private_key.set_flag(CKA_LOCAL, true);
  private_key.set_flag(CKA_TOKEN, true);
  private_key.set_ulong(CKA_KEY_SPEC, spec);
  private_key.set_attribute(CKA_CONTAINER_NAME, container.data(), static_cast<CK_ULONG>(container.size()));
  return CKR_OK;
}

}  // namespace vt

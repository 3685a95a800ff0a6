// pkcs11_token_rsa_handler: the card and software halves of every RSA
// operation, shared by the RSA contexts. Private-key operations run on the
// card, in the key's container (PKCS#1 v1.5 signature and decryption, the
// raw private operation) and so does key-pair generation; public-key
// operations run in mbed TLS on the key object's modulus and exponent.
//
// k is the modulus length in bytes: CKA_MODULUS_BITS / 8, or the length of
// CKA_MODULUS without it; moduli of 1024 and 2048 bits only, any other size
// gives CKR_KEY_SIZE_RANGE. Card results pass through unchanged; a card
// answer of another length than the operation's gives CKR_DEVICE_ERROR and
// nothing is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include <p11-kit/pkcs11.h>

#include "pkcs11/mechanisms/pkcs11_card_keys.h"
#include "pkcs11/mechanisms/rsa_parameters.h"

namespace vt {

class pkcs11_mechanism_host;
class pkcs11_object;
struct rsa_public_blob;
class rsa_public_key;

class pkcs11_token_rsa_handler {
 public:
  explicit pkcs11_token_rsa_handler(pkcs11_mechanism_host* host) : host_(host) {}

  static CK_RV modulus_length(const pkcs11_object& key, std::size_t& k);

  // PKCS#1 v1.5 signature by the card over `data` (hash_id 0) or over the
  // DigestInfo of the hash built around `data`. A null signature asks for k.
  CK_RV rsa_sign(pkcs11_object& key, std::uint32_t hash_id, std::span<const std::uint8_t> data, CK_BYTE* signature,
                 CK_ULONG* signature_len);
  // PKCS#1 v1.5 verification in software (hash_id 0: `data` is the signed
  // content itself).
  CK_RV rsa_verify(pkcs11_object& key, std::uint32_t hash_id, std::span<const std::uint8_t> data,
                   std::span<const std::uint8_t> signature);
  // data^e mod n (software) and data^d mod n (card), in place; `data` of k
  // bytes, else CKR_DATA_LEN_RANGE.
  CK_RV rsa_public_raw(pkcs11_object& key, std::span<std::uint8_t> data);
  CK_RV rsa_private_raw(pkcs11_object& key, std::span<std::uint8_t> data);
  // PKCS#1 v1.5 encryption in software; k is stored in *out_len.
  CK_RV rsa_encrypt(pkcs11_object& key, std::span<const std::uint8_t> data, CK_BYTE* out, CK_ULONG* out_len);
  // PKCS#1 v1.5 decryption by the card. The plaintext's length is known
  // once the card has answered: an output shorter than it gets the length
  // and CKR_BUFFER_TOO_SMALL.
  CK_RV rsa_decrypt(pkcs11_object& key, std::span<const std::uint8_t> data, CK_BYTE* out, CK_ULONG* out_len);
  // EME-OAEP with the parameters' hashes and label, in software.
  CK_RV rsa_oaep_encrypt(pkcs11_object& key, const oaep_parameters& params, std::span<const std::uint8_t> data,
                         CK_BYTE* out, CK_ULONG* out_len);
  // The card's raw private operation, then OAEP decoding here; a short
  // output as for rsa_decrypt.
  CK_RV rsa_oaep_decrypt(pkcs11_object& key, const oaep_parameters& params, std::span<const std::uint8_t> data,
                         CK_BYTE* out, CK_ULONG* out_len);
  // X9.31's signature: `data` (k bytes, the card's result) becomes the
  // smaller of itself and n − itself.
  CK_RV x931_signature(pkcs11_object& key, std::span<std::uint8_t> data);
  // X9.31's recovery: `data` (k bytes) becomes data^e mod n, or n minus that
  // when it does not end in the nibble 0xC (the signer sent n − s).
  CK_RV x931_recover(pkcs11_object& key, std::span<std::uint8_t> data);

  // A new pair on the card, in the container the harmonised public object
  // names, of the public object's size; both objects receive their values.
  CK_RV rsa_generate_pair(pkcs11_object& public_key, pkcs11_object& private_key);

 private:
  // The public values of the key (fetched from the card for a token key
  // that lacks them), checked against k, loaded into `rsa`.
  CK_RV load_public(pkcs11_object& key, std::size_t k, rsa_public_key& rsa);
  // The same for an operation on `data`, which must be one modulus long
  // (else CKR_DATA_LEN_RANGE).
  CK_RV load_public_for(pkcs11_object& key, std::span<const std::uint8_t> data, rsa_public_key& rsa);
  // A software public-key encryption of k bytes into `out`: a size query and
  // a short buffer are answered, else `encrypt` runs on the loaded key.
  CK_RV encrypt_public(pkcs11_object& key, std::size_t k, CK_BYTE* out, CK_ULONG* out_len,
                       const std::function<CK_RV(rsa_public_key&, std::span<std::uint8_t>)>& encrypt);
  // A private-key command on the key's container; the answer goes to `out`
  // (512 bytes) and its length to `length`.
  CK_RV card_operation(const pkcs11_object& key, pkcs11_card_keys::private_op op, std::uint32_t hash_id,
                       std::span<const std::uint8_t> data, std::span<std::uint8_t, 512> out, std::size_t& length);

  // A plaintext the card's work produced, to the caller's output.
  static CK_RV deliver(std::span<const std::uint8_t> plain, CK_BYTE* out, CK_ULONG* out_len);

  CK_RV make_rsa_pair(pkcs11_card_keys& card, const card_key_place& place, pkcs11_object& public_key,
                      pkcs11_object& private_key);

  pkcs11_mechanism_host* host_;
};

}  // namespace vt

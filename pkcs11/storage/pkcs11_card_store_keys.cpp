// Key files of the containers and the key-pair commands on them.
#include <algorithm>
#include <array>
#include <vector>

#include "cardos/aes_key_wrap.h"
#include "cardos/card_algorithms.h"
#include "cardos/card_bytes.h"
#include "cardos/card_result.h"
#include "cardos/device_functions.h"
#include "cardos/zcosapi_filemgr.h"
#include "cardos/zcosapi_keypairmgr.h"
#include "pkcs11/storage/pkcs11_card_store.h"
#include "pkcs11/storage/record_bytes.h"
#include "pkcs11/common/pkcs11_vendor.h"

namespace vt {

namespace {
constexpr std::uint32_t OUT_OF_RANGE = static_cast<std::uint32_t>(VR_CONTAINER_OUT_OF_RANGE);
// The same key mode is passed to every generate and import command here.
constexpr std::uint8_t KEY_MODE = 3;
// Size of the EC public blob that export_public_key requires, matching the span
// import_ec_public_key takes.
constexpr std::size_t EC_PUBLIC_BLOB_SIZE = 144;
// The session key agreed with the card must be exactly this many bytes, for AES-256.
constexpr std::size_t WRAP_KEY_SIZE = 32;

// Any other size maps to 0, which is passed on to the card as is.
std::uint32_t rsa_algorithm(std::uint32_t bits) {
  return bits == 1024 ? ALG_RSA_1024 : bits == 2048 ? ALG_RSA_2048 : 0;
}
std::uint32_t ec_algorithm(std::uint32_t bits) { return bits == 256 ? ALG_EC_256 : bits == 521 ? ALG_EC_521 : 0; }

// Treats one extra status word as success, e.g. an existing file when creating or a missing one
// when deleting.
bool accepted(std::uint32_t r, std::uint32_t also_fine) { return r == CARD_OK || r == also_fine; }
}  // namespace

// Both key files are created empty and without a name; files already there are kept, so generating
// or importing again reuses them. The public file is readable by anyone, the private one never.
std::uint32_t pkcs11_card_store::create_key_files(std::size_t index, unsigned key_spec) {
  if (!registered()) return CARD_NOT_SENT;
  if (!layout::valid_pair(index, key_spec)) return OUT_OF_RANGE;
  std::uint32_t r = zcosapi_filemgr(device_).CreateFile(layout::TYPE_PUBLIC_KEY, layout::public_key_fid(index, key_spec),
                                                        0, "", layout::FREE, layout::PIN, layout::PIN);
  if (!accepted(r, SW_FILE_EXISTS)) return r;
  r = zcosapi_filemgr(device_).CreateFile(layout::TYPE_PRIVATE_KEY, layout::private_key_fid(index, key_spec), 0, "",
                                          layout::NEVER, layout::PIN, layout::PIN);
  return accepted(r, SW_FILE_EXISTS) ? CARD_OK : r;
}

std::uint32_t pkcs11_card_store::generate_key_pair(std::size_t index, unsigned key_spec, std::uint32_t bits) {
  if (!registered()) return CARD_NOT_SENT;
  if (!layout::valid_pair(index, key_spec)) return OUT_OF_RANGE;
  if (const std::uint32_t r = create_key_files(index, key_spec); r != CARD_OK) return r;
  // Sizes below 1024 are taken as EC: 256 gives ALG_EC_256 and 2048 gives ALG_RSA_2048, while 1536
  // or 384 give 0.
  const std::uint32_t algorithm = bits < 1024 ? ec_algorithm(bits) : rsa_algorithm(bits);
  if (const std::uint32_t r =
          zcosapi_keypairmgr(device_).AsymGenKeypair(layout::public_key_fid(index, key_spec),
                                                     layout::private_key_fid(index, key_spec), algorithm, KEY_MODE);
      r != CARD_OK)
    return r;
  // The size is recorded in the map only once the card holds the pair, and recording it also marks
  // the slot valid.
  return set_key_pair_size(index, key_spec, static_cast<std::uint16_t>(bits));
}

// The private blob goes to the card only wrapped (RFC 3394) under a fresh
// AES-256 key agreed with it, its bit length turned high byte first.
std::uint32_t pkcs11_card_store::import_wrapped_private(std::uint16_t private_fid, std::uint16_t public_fid,
                                                        std::uint32_t algorithm, std::span<const std::uint8_t> blob) {
  // A working copy is needed, because the first four bytes are reordered and the caller's blob is
  // read-only.
  std::vector<std::uint8_t> plain(blob.begin(), blob.end());
  // The four-byte bit length is reversed in place, e.g. 2048 stored as 00 08 00 00 becomes 00 00
  // 08 00; the blob must be at least four bytes.
  std::reverse(plain.begin(), plain.begin() + 4);
  // The key wrap adds one 8-byte block; the 904- and 72-byte blobs the callers pass are both
  // multiples of 8.
  std::vector<std::uint8_t> wrapped(plain.size() + 8);
  wiped_array<WRAP_KEY_SIZE> key;
  std::size_t key_length = 0;
  std::uint32_t r = agree_session_key(device_, ALG_AES256_ECB, key, key_length);
  // Each step runs only while r is still CARD_OK, so the wipes below run on every path.
  if (r == CARD_OK && key_length != WRAP_KEY_SIZE) r = CARD_NOT_SENT;
  if (r == CARD_OK && aes_key_wrap(key, plain, wrapped) != 0) r = CARD_NO_RESPONSE;
  if (r == CARD_OK) r = import_private_key(device_, private_fid, public_fid, algorithm, KEY_MODE, wrapped);
  // Cleartext key material and its wrapped form are overwritten before the vectors are freed, on
  // success and on failure alike.
  wipe(plain);
  wipe(wrapped);
  return r;
}

std::uint32_t pkcs11_card_store::import_key_pair(std::size_t index, unsigned key_spec, std::uint32_t bits,
                                                 std::span<const std::uint8_t, 264> public_blob,
                                                 std::span<const std::uint8_t, 904> private_blob) {
  if (!registered()) return CARD_NOT_SENT;
  if (!layout::valid_pair(index, key_spec)) return OUT_OF_RANGE;
  if (const std::uint32_t r = create_key_files(index, key_spec); r != CARD_OK) return r;
  const std::uint16_t pub = layout::public_key_fid(index, key_spec);
  const std::uint16_t pri = layout::private_key_fid(index, key_spec);
  // RSA only: any bits other than 1024 or 2048 give algorithm 0.
  const std::uint32_t algorithm = rsa_algorithm(bits);
  // The public half goes in first; if the private import then fails, the public key and both files
  // stay on the card and no size is recorded.
  if (const std::uint32_t r = zcosapi_keypairmgr(device_).AsymImportPub(pub, algorithm, KEY_MODE, public_blob);
      r != CARD_OK)
    return r;
  if (const std::uint32_t r = import_wrapped_private(pri, pub, algorithm, private_blob); r != CARD_OK) return r;
  return set_key_pair_size(index, key_spec, static_cast<std::uint16_t>(bits));
}

std::uint32_t pkcs11_card_store::import_rsa_public_key(std::size_t index, unsigned key_spec, std::uint32_t bits,
                                                       std::span<const std::uint8_t, 264> public_blob) {
  if (!registered()) return CARD_NOT_SENT;
  if (!layout::valid_pair(index, key_spec)) return OUT_OF_RANGE;
  if (const std::uint32_t r = create_key_files(index, key_spec); r != CARD_OK) return r;
  if (const std::uint32_t r = zcosapi_keypairmgr(device_).AsymImportPub(layout::public_key_fid(index, key_spec),
                                                                        rsa_algorithm(bits), KEY_MODE, public_blob);
      r != CARD_OK)
    return r;
  // On success the key size is recorded, which claims the slot even though no private key was
  // imported.
  return set_key_pair_size(index, key_spec, static_cast<std::uint16_t>(bits));
}

std::uint32_t pkcs11_card_store::import_ec_public_key(std::size_t index, unsigned key_spec,
                                                      std::span<const std::uint8_t, 144> public_blob) {
  if (!registered()) return CARD_NOT_SENT;
  if (!layout::valid_pair(index, key_spec)) return OUT_OF_RANGE;
  if (const std::uint32_t r = create_key_files(index, key_spec); r != CARD_OK) return r;
  // The bit length is the blob's first four bytes, little-endian; e.g. 256 selects ALG_EC_256.
  const std::uint32_t bits = load_le32(public_blob, 0);
  if (const std::uint32_t r = zcosapi_keypairmgr(device_).AsymImportPub(layout::public_key_fid(index, key_spec),
                                                                        ec_algorithm(bits), KEY_MODE, public_blob);
      r != CARD_OK)
    return r;
  return set_key_pair_size(index, key_spec, static_cast<std::uint16_t>(bits));
}

std::uint32_t pkcs11_card_store::import_ec_private_key(std::size_t index, unsigned key_spec,
                                                       std::span<const std::uint8_t, 72> private_blob) {
  if (!registered()) return CARD_NOT_SENT;
  if (!layout::valid_pair(index, key_spec)) return OUT_OF_RANGE;
  if (const std::uint32_t r = create_key_files(index, key_spec); r != CARD_OK) return r;
  // The private blob starts with the same length field as the public blob. It is wrapped, with
  // that field reversed, and imported against the slot's public file.
  const std::uint32_t bits = load_le32(private_blob, 0);
  if (const std::uint32_t r = import_wrapped_private(layout::private_key_fid(index, key_spec),
                                                     layout::public_key_fid(index, key_spec), ec_algorithm(bits),
                                                     private_blob);
      r != CARD_OK)
    return r;
  return set_key_pair_size(index, key_spec, static_cast<std::uint16_t>(bits));
}

std::uint32_t pkcs11_card_store::export_public_key(std::size_t index, unsigned key_spec, std::uint32_t& algorithm,
                                                   std::span<std::uint8_t> blob, std::size_t& length) {
  // Outputs are zeroed first; algorithm keeps whatever the card reported even when a later check
  // fails.
  algorithm = 0;
  length = 0;
  if (!registered()) return CARD_NOT_SENT;
  if (!layout::valid_pair(index, key_spec)) return OUT_OF_RANGE;
  std::array<std::uint8_t, RSA_PUBLIC_BLOB_SIZE> got{};
  std::size_t got_length = 0;
  if (const std::uint32_t r =
          zcosapi_keypairmgr(device_).AsymExportPub(layout::public_key_fid(index, key_spec), algorithm, got, got_length);
      r != CARD_OK)
    return r;
  // The card's length must match its algorithm exactly. An unknown algorithm gives
  // CARD_NO_RESPONSE, a wrong length CARD_WRONG_SIZE, and a caller buffer shorter than expected
  // CARD_NOT_SENT, checked in that order.
  std::size_t expected = 0;
  if (algorithm == ALG_RSA_1024 || algorithm == ALG_RSA_2048) expected = RSA_PUBLIC_BLOB_SIZE;
  if (algorithm == ALG_EC_256 || algorithm == ALG_EC_521) expected = EC_PUBLIC_BLOB_SIZE;
  if (expected == 0) return CARD_NO_RESPONSE;
  if (got_length != expected) return CARD_WRONG_SIZE;
  if (blob.size() < expected) return CARD_NOT_SENT;
  std::copy_n(got.begin(), expected, blob.begin());
  length = expected;
  return CARD_OK;
}

// Signs with the slot's private key file; hash_id, lead and the output are passed through to the
// card unchanged.
std::uint32_t pkcs11_card_store::asym_sign(std::size_t index, unsigned key_spec, std::uint32_t hash_id,
                                           std::span<const std::uint8_t> data, std::uint32_t& lead,
                                           std::span<std::uint8_t> out, std::size_t& length) {
  if (!registered()) return CARD_NOT_SENT;
  if (!layout::valid_pair(index, key_spec)) return OUT_OF_RANGE;
  return zcosapi_keypairmgr(device_).AsymSign(layout::private_key_fid(index, key_spec), hash_id, data, lead, out,
                                              length);
}

// Like asym_sign, with the slot's private key file and no hash.
std::uint32_t pkcs11_card_store::asym_en_decrypt(std::size_t index, unsigned key_spec,
                                                 std::span<const std::uint8_t> data, std::uint32_t& lead,
                                                 std::span<std::uint8_t> out, std::size_t& length) {
  if (!registered()) return CARD_NOT_SENT;
  if (!layout::valid_pair(index, key_spec)) return OUT_OF_RANGE;
  return zcosapi_keypairmgr(device_).AsymEnDecrypt(layout::private_key_fid(index, key_spec), data, lead, out,
                                                   length);
}

std::uint32_t pkcs11_card_store::asym_key_operation(std::size_t index, unsigned key_spec,
                                                    std::span<const std::uint8_t> data, std::uint32_t& lead,
                                                    std::span<std::uint8_t> out, std::size_t& length) {
  if (!registered()) return CARD_NOT_SENT;
  if (!layout::valid_pair(index, key_spec)) return OUT_OF_RANGE;
  return zcosapi_keypairmgr(device_).AsymKeyOperation(layout::private_key_fid(index, key_spec), data, lead, out,
                                                      length);
}

// Public file first, then private; a missing file counts as deleted. Neither registration nor
// range is checked here, so callers do it.
std::uint32_t pkcs11_card_store::delete_key_file_pair(std::size_t index, unsigned key_spec) {
  for (const std::uint16_t fid : {layout::public_key_fid(index, key_spec), layout::private_key_fid(index, key_spec)}) {
    const std::uint32_t r = zcosapi_filemgr(device_).DeleteById(fid);
    if (!accepted(r, SW_FILE_NOT_FOUND)) return r;
  }
  return CARD_OK;
}

std::uint32_t pkcs11_card_store::delete_key_pair(std::size_t index, unsigned key_spec) {
  if (!registered()) return CARD_NOT_SENT;
  if (index >= layout::CONTAINER_SLOTS) return OUT_OF_RANGE;
  // A key_spec that valid_pair rejects deletes no file, but its bits still go to
  // remove_key_pair_records.
  if (layout::valid_pair(index, key_spec)) {
    if (const std::uint32_t r = delete_key_file_pair(index, key_spec); r != CARD_OK) return r;
  }
  // Key specs 1 and 2 are also their record bits (bit 0 exchange, bit 1 signature).
  return remove_key_pair_records(index, key_spec);
}

std::uint32_t pkcs11_card_store::delete_container_keys(std::size_t index) {
  if (!registered()) return CARD_NOT_SENT;
  if (index >= layout::CONTAINER_SLOTS) return OUT_OF_RANGE;
  // 0x4100+i, 0x4200+i, then 0x4400+i, 0x4500+i.
  for (const unsigned spec : {layout::KEY_SPEC_EXCHANGE, layout::KEY_SPEC_SIGNATURE})
    if (const std::uint32_t r = delete_key_file_pair(index, spec); r != CARD_OK) return r;
  // Files go before records; a failed file delete leaves the map and info records as they were.
  return delete_container_records(index);
}

}  // namespace vt

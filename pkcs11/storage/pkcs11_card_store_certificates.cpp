// Certificate files: one per key pair of a container ("kxcNN", "kscNN") and
// up to ten standalone ones ("cert00".."cert09").
#include <algorithm>
#include <vector>

#include "cardos/card_result.h"
#include "pkcs11/storage/pkcs11_card_store.h"
#include "pkcs11/common/pkcs11_vendor.h"

namespace vt {

namespace {
// Out-of-range container or key spec is reported with the vendor code VR_CONTAINER_OUT_OF_RANGE,
// cast to the card result type every function here returns.
constexpr std::uint32_t OUT_OF_RANGE = static_cast<std::uint32_t>(VR_CONTAINER_OUT_OF_RANGE);
}  // namespace

std::uint32_t pkcs11_card_store::store_container_certificate(std::size_t index, unsigned key_spec,
                                                             std::span<const std::uint8_t> der) {
  if (!registered()) return CARD_NOT_SENT;
  if (!layout::valid_pair(index, key_spec)) return OUT_OF_RANGE;
  const std::string name = layout::container_cert_name(index, key_spec);
  // The file is created at exactly the certificate's size; SW_FILE_EXISTS is not a failure here
  // but sends the call on to fit_named_file.
  std::uint32_t r = create_named_file(name, der.size(), layout::FREE, layout::PIN);
  // An old certificate of another size is replaced, or its tail would be
  // read back with the new one.
  if (r == SW_FILE_EXISTS) r = fit_named_file(name, der.size(), layout::FREE, layout::PIN);
  if (r != CARD_OK) return r;
  if (r = rewrite_file(name, der); r != CARD_OK) return r;

  // The file is written before the record, so a failure from here on leaves the new certificate on
  // the card with the record's present byte as it was.
  container_info_record info;
  if (r = read_container_info_record(index, info); r != CARD_OK) return r;
  // A record without its magic is started afresh from the default, so no stray bytes survive next
  // to the present byte.
  if (!info.has_magic()) info = container_info_record::make_default();
  info.cert_present(key_spec) = 1;
  // Until its own flags are written, the new certificate is trusted by no
  // one: neither the default word nor a former certificate's trust is its.
  info.certificate(key_spec).flags &= ~CERT_FLAG_TRUSTED;
  return write_container_info_record(index, info);
}

std::uint32_t pkcs11_card_store::read_container_certificate(std::size_t index, unsigned key_spec,
                                                            std::vector<std::uint8_t>& der, std::size_t max) {
  // The output is emptied first, so on every early return the caller sees no bytes.
  der.clear();
  if (!registered()) return CARD_NOT_SENT;
  if (!layout::valid_pair(index, key_spec)) return OUT_OF_RANGE;
  return read_whole_file(layout::container_cert_name(index, key_spec), max, der);
}

std::uint32_t pkcs11_card_store::delete_container_certificate(std::size_t index, unsigned key_spec) {
  if (!registered()) return CARD_NOT_SENT;
  if (!layout::valid_pair(index, key_spec)) return OUT_OF_RANGE;
  // A file already gone still has its flag cleared.
  if (const std::uint32_t r = delete_named_file(layout::container_cert_name(index, key_spec));
      r != CARD_OK && r != SW_FILE_NOT_FOUND)
    return r;
  container_info_record info;
  if (const std::uint32_t r = read_container_info_record(index, info); r != CARD_OK) return r;
  info.cert_present(key_spec) = 0;
  return write_container_info_record(index, info);
}

std::uint32_t pkcs11_card_store::delete_container_certificates(std::size_t index) {
  if (!registered()) return CARD_NOT_SENT;
  if (index >= layout::CONTAINER_SLOTS) return OUT_OF_RANGE;
  // Both key specs' files are removed and missing ones skipped; unlike
  // delete_container_certificate, the info record is not touched here.
  for (const unsigned spec : {layout::KEY_SPEC_EXCHANGE, layout::KEY_SPEC_SIGNATURE}) {
    const std::uint32_t r = delete_named_file(layout::container_cert_name(index, spec));
    if (r != CARD_OK && r != SW_FILE_NOT_FOUND) return r;
  }
  return CARD_OK;
}

std::uint32_t pkcs11_card_store::store_standalone_certificate(std::span<const std::uint8_t> der,
                                                              std::string& name) {
  name.clear();
  if (!registered()) return CARD_NOT_SENT;
  std::uint32_t r = CARD_OK;
  // Names are tried in index order and the first one whose file can be created wins; an existing
  // file is skipped, not overwritten. With the first two names taken, the third is created and
  // returned in name.
  for (std::size_t n = 0; n < layout::STANDALONE_CERT_FILES; ++n) {
    const std::string candidate = layout::standalone_cert_name(n);
    r = create_named_file(candidate, der.size(), layout::FREE, layout::PIN);
    if (r == SW_FILE_EXISTS) continue;
    if (r != CARD_OK) return r;
    if (r = rewrite_file(candidate, der); r != CARD_OK) return r;
    name = candidate;
    return CARD_OK;
  }
  // Reached when every name already exists, so r is SW_FILE_EXISTS, or when there are no names to
  // try; name stays empty either way.
  return r;
}

std::uint32_t pkcs11_card_store::rewrite_standalone_certificate(std::string_view name,
                                                                std::span<const std::uint8_t> der) {
  if (!registered()) return CARD_NOT_SENT;
  // Only the standalone names are accepted; any other name, such as a container certificate's,
  // gets CARD_NOT_SENT.
  if (!layout::is_standalone_cert_name(name)) return CARD_NOT_SENT;
  // The file is resized to the new certificate first, so a shorter certificate leaves no old tail
  // behind.
  if (const std::uint32_t r = fit_named_file(name, der.size(), layout::FREE, layout::PIN); r != CARD_OK) return r;
  return rewrite_file(name, der);
}

std::uint32_t pkcs11_card_store::list_standalone_certificates(std::string& names) {
  names.clear();
  std::vector<std::uint16_t> fids;
  if (const std::uint32_t r = list_file_ids(fids); r != CARD_OK) return r;
  // Presence is judged by file identifier in one listing, not by selecting each file. The result
  // is a run of NUL-terminated names in index order, empty if none: cert01 and cert03 present give
  // "cert01\0cert03\0".
  for (std::size_t n = 0; n < layout::STANDALONE_CERT_FILES; ++n) {
    if (std::find(fids.begin(), fids.end(), layout::numbered_fid("cert", n)) == fids.end()) continue;
    names += layout::standalone_cert_name(n);
    names.push_back('\0');
  }
  return CARD_OK;
}

}  // namespace vt

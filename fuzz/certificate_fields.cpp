// Certificate field extraction: an X.509 certificate as the card or an
// application hands it over, turned into the attributes of a certificate
// object (serial number, subject, issuer, validity dates, the label from the
// commonName). A certificate that does not parse must add nothing.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "pkcs11/objects/pkcs11_object.h"
#include "pkcs11/storage/certificate_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vt::fuzz::input in(data, size);
  const bool labelled = in.flag();
  const auto rest = in.rest();
  const std::vector<std::uint8_t> der(rest.begin(), rest.end());

  vt::pkcs11_object object;
  vt::set_certificate_value(object, der);
  if (labelled) object.set_attribute(CKA_LABEL, "label", 5);
  const std::size_t before = object.attributes().size();
  vt::apply_certificate_fields(object, der);

  // Read every attribute back the way C_GetAttributeValue does: sizes first.
  std::vector<CK_ATTRIBUTE> tmpl;
  for (const CK_ATTRIBUTE_TYPE type : {CKA_SERIAL_NUMBER, CKA_SUBJECT, CKA_ISSUER, CKA_START_DATE, CKA_END_DATE,
                                       CKA_LABEL, CKA_VALUE})
    tmpl.push_back({type, nullptr, 0});
  (void)object.get_attributes(tmpl.data(), static_cast<CK_ULONG>(tmpl.size()));
  std::vector<std::vector<std::uint8_t>> values;
  for (CK_ATTRIBUTE& a : tmpl) {
    if (a.ulValueLen == CK_UNAVAILABLE_INFORMATION) continue;
    values.emplace_back(a.ulValueLen);
    a.pValue = values.back().data();
  }
  (void)object.get_attributes(tmpl.data(), static_cast<CK_ULONG>(tmpl.size()));
  if (const auto* start = object.find_attribute(CKA_START_DATE)) vt::fuzz::require(start->length() == 8);
  if (const auto* serial = object.find_attribute(CKA_SERIAL_NUMBER)) {
    // A DER INTEGER: the tag, then a length that covers the rest exactly.
    const auto s = serial->bytes();
    vt::fuzz::require(s.size() >= 2 && s[0] == 0x02);
    std::size_t header = 2, length = s[1];
    if ((s[1] & 0x80) != 0) {
      header = 2 + (s[1] & 0x7FU);
      vt::fuzz::require(s.size() >= header);
      length = 0;
      for (std::size_t i = 2; i < header; ++i) length = length << 8 | s[i];
    }
    vt::fuzz::require(header + length == s.size());
  }
  vt::fuzz::require(object.attributes().size() >= before);
  return 0;
}

/*
 * Turns a DER X.509 certificate into PKCS#11 attributes of a pkcs11_object, using mbed TLS.
 * set_certificate_value stores the raw value and fixed attributes without parsing.
 * apply_certificate_fields and fill_certificate_fields both go through set_fields, which either
 * overwrites every derived attribute or fills only the missing ones. parsed_certificate owns the
 * mbed TLS structure, so it is freed on every return from set_fields. In both modes the label
 * comes from the subject only when the object has no label or an empty one.
 */
#include "pkcs11/storage/certificate_fields.h"

#include <cstring>
#include <vector>

#include <mbedtls/oid.h>
#include <mbedtls/x509_crt.h>

#include "pkcs11/objects/pkcs11_object.h"
#include "pkcs11/storage/object_fields.h"

namespace vt {

namespace {

// One parsed certificate, freed on every path out.
class parsed_certificate {
 public:
  parsed_certificate() { mbedtls_x509_crt_init(&crt_); }
  ~parsed_certificate() { mbedtls_x509_crt_free(&crt_); }
  parsed_certificate(const parsed_certificate&) = delete;
  parsed_certificate& operator=(const parsed_certificate&) = delete;

  // Empty input is rejected before the parser is called. Any parse error returns false, and
  // set_fields then adds nothing.
  bool parse(std::span<const std::uint8_t> der) {
    return !der.empty() && mbedtls_x509_crt_parse_der(&crt_, der.data(), der.size()) == 0;
  }
  const mbedtls_x509_crt& get() const { return crt_; }

 private:
  mbedtls_x509_crt crt_;
};

std::span<const std::uint8_t> view(const mbedtls_x509_buf& buf) { return {buf.p, buf.len}; }

// The DER INTEGER around an INTEGER's content bytes (as the certificate
// encodes them, so the tag, length and content are the certificate's own).
std::vector<std::uint8_t> der_integer(std::span<const std::uint8_t> content) {
  // Tag 0x02, then a short or long form length, then the content. For 20 bytes the result is 02 14
  // followed by the content. For 300 bytes (0x012C) it is 02 82 01 2C followed by the content.
  std::vector<std::uint8_t> out{0x02};
  if (content.size() < 0x80) {
    out.push_back(static_cast<std::uint8_t>(content.size()));
  } else {
    std::vector<std::uint8_t> length;
    // Each step keeps the low byte and inserts it at the front, so the length bytes come out
    // big-endian with no leading zero byte.
    for (std::size_t n = content.size(); n != 0; n >>= 8) length.insert(length.begin(), static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(0x80 | length.size()));
    out.insert(out.end(), length.begin(), length.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Writes `n` as `width` ASCII digits, zero-padded.
void put_digits(CK_CHAR* out, int n, int width) {
  // Digits fill from the right while n shrinks, so a value too wide loses its high digits: 12345
  // at width 4 gives "2345", and month 7 at width 2 gives "07". A negative n writes '0' digits.
  for (int i = width - 1; i >= 0; --i, n /= 10) out[i] = static_cast<CK_CHAR>('0' + (n < 0 ? 0 : n % 10));
}

// CK_DATE: "YYYY" "MM" "DD" in ASCII digits.
void set_date(pkcs11_object& object, CK_ATTRIBUTE_TYPE type, const mbedtls_x509_time& t) {
  CK_DATE date{};
  // The struct is passed as raw bytes of sizeof date, so it must be exactly the 8 digit characters
  // with no padding.
  static_assert(sizeof date == 8);
  put_digits(date.year, t.year, 4);
  put_digits(date.month, t.mon, 2);
  put_digits(date.day, t.day, 2);
  object.set_attribute(type, &date, sizeof date);
}

// The commonName of a name, or its first attribute's value without one.
const mbedtls_x509_buf* common_name(const mbedtls_x509_name& name) {
  // Walks the linked list of name attributes; the first commonName found wins.
  for (const mbedtls_x509_name* n = &name; n != nullptr; n = n->next) {
    if (n->oid.p != nullptr && MBEDTLS_OID_CMP(MBEDTLS_OID_AT_CN, &n->oid) == 0) return &n->val;
  }
  // Falls back to the head entry only when it carries an OID. An empty name gives nullptr, and no
  // label is set.
  return name.oid.p != nullptr ? &name.val : nullptr;
}

void set_fields(pkcs11_object& object, std::span<const std::uint8_t> der, bool replace) {
  parsed_certificate cert;
  if (!cert.parse(der)) return;
  const mbedtls_x509_crt& crt = cert.get();
  // With replace set, every field is written; otherwise only attributes the object lacks are
  // written.
  const auto wanted = [&](CK_ATTRIBUTE_TYPE type) { return replace || !object.has_attribute(type); };
  if (wanted(CKA_SERIAL_NUMBER)) fields::set_bytes(object, CKA_SERIAL_NUMBER, der_integer(view(crt.serial)));
  if (wanted(CKA_SUBJECT)) fields::set_bytes(object, CKA_SUBJECT, view(crt.subject_raw));
  if (wanted(CKA_ISSUER)) fields::set_bytes(object, CKA_ISSUER, view(crt.issuer_raw));
  if (wanted(CKA_START_DATE)) set_date(object, CKA_START_DATE, crt.valid_from);
  if (wanted(CKA_END_DATE)) set_date(object, CKA_END_DATE, crt.valid_to);
  const pkcs11_attribute* label = object.find_attribute(CKA_LABEL);
  // This check ignores replace, so an existing non-empty label always stays.
  if (label == nullptr || label->length() == 0) {
    if (const mbedtls_x509_buf* cn = common_name(crt.subject)) fields::set_bytes(object, CKA_LABEL, view(*cn));
  }
}

}  // namespace

void apply_certificate_fields(pkcs11_object& object, std::span<const std::uint8_t> der) {
  set_fields(object, der, true);
}

void fill_certificate_fields(pkcs11_object& object, std::span<const std::uint8_t> der) {
  // This is set from the input size before parsing, so it is present even when the DER does not
  // parse.
  if (!object.has_attribute(CKA_VALUE_LEN)) object.set_ulong(CKA_VALUE_LEN, der.size());
  set_fields(object, der, false);
}

void set_certificate_value(pkcs11_object& object, std::span<const std::uint8_t> der) {
  // Unlike the fill path, CKA_VALUE_LEN is always overwritten here.
  object.set_ulong(CKA_CLASS, CKO_CERTIFICATE);
  object.set_flag(CKA_TOKEN, true);
  fields::set_bytes(object, CKA_VALUE, der);
  object.set_ulong(CKA_VALUE_LEN, der.size());
  object.set_ulong(CKA_CERTIFICATE_TYPE, CKC_X_509);
}

}  // namespace vt

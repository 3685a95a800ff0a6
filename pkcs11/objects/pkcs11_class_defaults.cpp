/*
 * Fills in the attributes a new object lacks with default values taken from constant per-class
 * tables. Each table entry records its form, so a single loop can write booleans, integers, text
 * and zero-filled byte strings through the object's setters. Values already present are never
 * overwritten. An EC key type is inferred before the defaults run, so the RSA default cannot take
 * its place. A class without a table gets no defaults.
 */
#include <array>
#include <span>
#include <string_view>

#include "pkcs11/objects/pkcs11_class_defaults.h"

#include "pkcs11/objects/pkcs11_object.h"
#include "pkcs11/common/pkcs11_vendor.h"

namespace vt {

namespace {

// One default: a boolean, an integer, or a byte string (text or zeros).
struct default_attribute {
  // shape tells the loop which member holds the value; text is read only for form::text, number
  // for the other three.
  enum class form { flag, number, text, zeros } shape;
  CK_ATTRIBUTE_TYPE type;
  CK_ULONG number = 0;  // flag: 0/1; number: the integer; zeros: the length
  std::string_view text = {};
};

// These constexpr helpers let the tables below be built at compile time as arrays of mixed forms.
constexpr default_attribute flag(CK_ATTRIBUTE_TYPE type, bool on) {
  return {default_attribute::form::flag, type, on ? 1UL : 0UL};
}
constexpr default_attribute number(CK_ATTRIBUTE_TYPE type, CK_ULONG n) {
  return {default_attribute::form::number, type, n};
}
// Labels are stored without a terminating NUL.
constexpr default_attribute text(CK_ATTRIBUTE_TYPE type, std::string_view s) {
  // Only the view is kept, which holds because every text passed below is a string literal that
  // lives as long as the program.
  return {default_attribute::form::text, type, 0, s};
}
constexpr default_attribute zeros(CK_ATTRIBUTE_TYPE type, CK_ULONG length) {
  return {default_attribute::form::zeros, type, length};
}

constexpr CK_ULONG none = CK_UNAVAILABLE_INFORMATION;  // the integer -1

// CKA_VALUE starts empty with CKA_VALUE_LEN 0, and CKA_DATA_SLOT starts at none, stored as an
// integer per is_ulong_attribute.
constexpr std::array data_defaults{
    flag(CKA_TOKEN, false),       text(CKA_LABEL, "A data object"), flag(CKA_PRIVATE, false),
    flag(CKA_MODIFIABLE, true),   text(CKA_APPLICATION, ""),        text(CKA_OBJECT_ID, ""),
    text(CKA_VALUE, ""),          number(CKA_VALUE_LEN, 0),         number(CKA_DATA_SLOT, none)};

// CKA_TRUSTED is FALSE until the security officer sets it: an object a user
// makes is not trusted for being made.
constexpr std::array cert_defaults{flag(CKA_TOKEN, false), text(CKA_LABEL, ""), flag(CKA_PRIVATE, false),
                                   flag(CKA_MODIFIABLE, true), flag(CKA_TRUSTED, false)};

// Public keys default to key type RSA and allow encrypt, verify, verify-recover and wrap, but not
// derive.
constexpr std::array public_key_defaults{
    flag(CKA_TOKEN, false),          text(CKA_LABEL, "A public obj"), flag(CKA_PRIVATE, false),
    flag(CKA_MODIFIABLE, true),      number(CKA_KEY_TYPE, CKK_RSA),   text(CKA_SUBJECT, ""),
    zeros(CKA_START_DATE, 8),        zeros(CKA_END_DATE, 8),          flag(CKA_DERIVE, false),
    flag(CKA_ENCRYPT, true),         flag(CKA_VERIFY, true),          flag(CKA_VERIFY_RECOVER, true),
    flag(CKA_WRAP, true),            flag(CKA_TRUSTED, false),        flag(CKA_LOCAL, false),
    number(CKA_KEY_GEN_MECHANISM, none)};

// Private keys default to private, sensitive and not extractable, with decrypt, sign, sign-recover
// and unwrap on.
constexpr std::array private_key_defaults{
    flag(CKA_TOKEN, false),              text(CKA_LABEL, "A private obj"), flag(CKA_PRIVATE, true),
    flag(CKA_MODIFIABLE, true),          number(CKA_KEY_TYPE, CKK_RSA),    zeros(CKA_START_DATE, 8),
    zeros(CKA_END_DATE, 8),              flag(CKA_DERIVE, false),          text(CKA_SUBJECT, ""),
    flag(CKA_SENSITIVE, true),           flag(CKA_DECRYPT, true),          flag(CKA_SIGN, true),
    flag(CKA_SIGN_RECOVER, true),        flag(CKA_UNWRAP, true),           flag(CKA_EXTRACTABLE, false),
    flag(CKA_WRAP_WITH_TRUSTED, false),  flag(CKA_ALWAYS_AUTHENTICATE, false),
    flag(CKA_ALWAYS_SENSITIVE, false),   flag(CKA_NEVER_EXTRACTABLE, false), flag(CKA_LOCAL, false),
    number(CKA_KEY_GEN_MECHANISM, none)};

// Secret keys default to not sensitive, with sign and verify off, and both record indexes start at
// none.
constexpr std::array secret_key_defaults{
    flag(CKA_TOKEN, false),             text(CKA_LABEL, "A secret object"), flag(CKA_PRIVATE, true),
    flag(CKA_MODIFIABLE, true),         text(CKA_ID, ""),                   zeros(CKA_START_DATE, 8),
    zeros(CKA_END_DATE, 8),             flag(CKA_DERIVE, false),            flag(CKA_SENSITIVE, false),
    flag(CKA_ENCRYPT, true),            flag(CKA_DECRYPT, true),            flag(CKA_SIGN, false),
    flag(CKA_VERIFY, false),            flag(CKA_WRAP, true),               flag(CKA_UNWRAP, true),
    flag(CKA_TRUSTED, false),           flag(CKA_EXTRACTABLE, false),       flag(CKA_WRAP_WITH_TRUSTED, false),
    flag(CKA_ALWAYS_AUTHENTICATE, false), flag(CKA_ALWAYS_SENSITIVE, false), flag(CKA_NEVER_EXTRACTABLE, false),
    flag(CKA_LOCAL, false),             number(CKA_KEY_GEN_MECHANISM, none), number(CKA_DATA_SLOT, none),
    number(CKA_SECRET_SLOT, none)};

// Any other class gets an empty span, so the loop in apply_class_defaults sets nothing.
std::span<const default_attribute> defaults_of(CK_OBJECT_CLASS object_class) {
  switch (object_class) {
    case CKO_DATA: return data_defaults;
    case CKO_CERTIFICATE: return cert_defaults;
    case CKO_PUBLIC_KEY: return public_key_defaults;
    case CKO_PRIVATE_KEY: return private_key_defaults;
    case CKO_SECRET_KEY: return secret_key_defaults;
    default: return {};
  }
}

}  // namespace

void apply_class_defaults(pkcs11_object& object) {
  // Zero-filled defaults are copied from here; each one in the tables is 8 bytes, within these 64,
  // and a longer one would read past the array.
  static constexpr std::array<CK_BYTE, 64> zero_bytes{};
  // A key with a curve and no key type is an EC key, as its template checker
  // has judged it.
  const CK_OBJECT_CLASS object_class = object.object_class();
  // This must run before the defaults loop: the loop would set CKA_KEY_TYPE to CKK_RSA, after
  // which this test would find a key type and never infer EC.
  if ((object_class == CKO_PUBLIC_KEY || object_class == CKO_PRIVATE_KEY) && !object.has_attribute(CKA_KEY_TYPE) &&
      object.has_attribute(CKA_EC_PARAMS))
    object.set_ulong(CKA_KEY_TYPE, CKK_EC);
  for (const default_attribute& d : defaults_of(object_class)) {
    // Present attributes win whatever their value, e.g. a template's CKA_TOKEN TRUE stays.
    if (object.has_attribute(d.type)) continue;
    switch (d.shape) {
      // Flag entries hold 0 or 1, so d.number != 0 gives the boolean.
      case default_attribute::form::flag: object.set_flag(d.type, d.number != 0); break;
      case default_attribute::form::number: object.set_ulong(d.type, d.number); break;
      case default_attribute::form::text:
        // The length leaves out the literal's terminating NUL, e.g. "A data object" stores 13
        // bytes.
        object.set_attribute(d.type, d.text.data(), static_cast<CK_ULONG>(d.text.size()));
        break;
      // For the zeros form d.number is the length, e.g. 8 zero bytes for CKA_START_DATE.
      case default_attribute::form::zeros: object.set_attribute(d.type, zero_bytes.data(), d.number); break;
    }
  }
}

}  // namespace vt

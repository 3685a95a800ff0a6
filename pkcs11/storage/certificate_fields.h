// What an X.509 certificate tells about itself, as PKCS#11 attributes.
#pragma once

#include <cstdint>
#include <span>

namespace vt {

class pkcs11_object;

// Parses `der` and gives the object CKA_SERIAL_NUMBER (the DER INTEGER, as
// PKCS#11 has it), CKA_SUBJECT and CKA_ISSUER (DER names), CKA_START_DATE and
// CKA_END_DATE (CK_DATE), and, when it has no label or an empty one, the
// subject's commonName (its first attribute without one) as CKA_LABEL.
// A certificate that does not parse adds nothing; that is not an error.
void apply_certificate_fields(pkcs11_object& object, std::span<const std::uint8_t> der);

// The same for a certificate just stored, so that it reads as a load of it
// will: only the fields the object lacks are set (those a template gave
// stay), CKA_VALUE_LEN among them.
void fill_certificate_fields(pkcs11_object& object, std::span<const std::uint8_t> der);

// Makes the object the token's X.509 certificate `der`, as read from the
// card: CKA_CLASS, CKA_TOKEN, CKA_VALUE, CKA_VALUE_LEN and
// CKA_CERTIFICATE_TYPE. The parsed fields are the caller's next step.
void set_certificate_value(pkcs11_object& object, std::span<const std::uint8_t> der);

}  // namespace vt

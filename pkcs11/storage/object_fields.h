// Reading an object's attributes the way the card stores need them: as a
// bounded byte string, a boolean or an integer, each with the error a read
// into a fixed buffer would give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "pkcs11/objects/pkcs11_object.h"

#include <p11-kit/pkcs11.h>

namespace vt::fields {

// The buffer the stores read texts and identifiers into.
inline constexpr std::size_t READ_MAX = 256;

// CKR_OK with the value; CKR_ATTRIBUTE_TYPE_INVALID when absent;
// CKR_BUFFER_TOO_SMALL when longer than `max`.
CK_RV read_bytes(const pkcs11_object& object, CK_ATTRIBUTE_TYPE type, std::size_t max,
                 std::span<const std::uint8_t>& out);
// The same for a value a card record keeps in a field of `max` bytes: one
// that does not fit is refused (CKR_ATTRIBUTE_VALUE_INVALID), never cut.
CK_RV read_record_field(const pkcs11_object& object, CK_ATTRIBUTE_TYPE type, std::size_t max,
                        std::span<const std::uint8_t>& out);
CK_RV read_flag(const pkcs11_object& object, CK_ATTRIBUTE_TYPE type, bool& out);
CK_RV read_ulong(const pkcs11_object& object, CK_ATTRIBUTE_TYPE type, CK_ULONG& out);

// The value, or an empty span when absent.
std::span<const std::uint8_t> bytes_or_empty(const pkcs11_object& object, CK_ATTRIBUTE_TYPE type);

// CKA_KEY_SPEC, 2 (signature) when absent.
unsigned key_spec(const pkcs11_object& object);

// CKA_CONTAINER_NAME as a name (up to its first zero byte): CKR_OK, or the
// read error (absent, longer than 256 bytes).
CK_RV container_name(const pkcs11_object& object, std::string& name);

// An integer attribute, `fallback` when absent.
CK_ULONG ulong_or(const pkcs11_object& object, CK_ATTRIBUTE_TYPE type, CK_ULONG fallback);

void set_bytes(pkcs11_object& object, CK_ATTRIBUTE_TYPE type, std::span<const std::uint8_t> value);
void set_text(pkcs11_object& object, CK_ATTRIBUTE_TYPE type, std::string_view text);

}  // namespace vt::fields

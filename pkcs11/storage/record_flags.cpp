/*
 * Converts between an object's boolean attributes and a record's flag word using a record_flag
 * table, with each bit's meaning taken from set_means.
 */
#include "pkcs11/storage/record_flags.h"

#include "pkcs11/objects/pkcs11_object.h"
#include "pkcs11/storage/object_fields.h"

namespace vt {

// The word is cleared first, so bits outside the table stay 0. A missing attribute returns at once
// with a partial word.
CK_RV flags_of(const pkcs11_object& object, std::span<const record_flag> flags, std::uint32_t& word) {
  word = 0;
  for (const record_flag& f : flags) {
    bool on = false;
    if (CK_RV rv = fields::read_flag(object, f.type, on); rv != CKR_OK) return rv;
    word |= bit_for(f, on);
  }
  return CKR_OK;
}

void apply_flags(pkcs11_object& object, std::span<const record_flag> flags, std::uint32_t word) {
  for (const record_flag& f : flags) object.set_flag(f.type, flag_in(f, word));
}

}  // namespace vt

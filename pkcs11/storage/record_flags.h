// How an object's boolean attributes sit in the flag word of one of the
// library's card records. Most bits are set for TRUE. A bit added after
// records of its kind were first written is set for the value that is not
// the safe one, so that a record written before it existed (the bit clear)
// reads safe: a secret key as sensitive, say.
#pragma once

#include <cstdint>
#include <span>

#include <p11-kit/pkcs11.h>

namespace vt {

class pkcs11_object;

struct record_flag {
  CK_ATTRIBUTE_TYPE type;
  std::uint32_t bit;
  bool set_means = true;  // the attribute value a set bit stands for
};

constexpr bool flag_in(const record_flag& f, std::uint32_t word) { return ((word & f.bit) != 0) == f.set_means; }
constexpr std::uint32_t bit_for(const record_flag& f, bool value) { return value == f.set_means ? f.bit : 0; }

// The bits of a table.
constexpr std::uint32_t mask_of(std::span<const record_flag> flags) {
  std::uint32_t mask = 0;
  for (const record_flag& f : flags) mask |= f.bit;
  return mask;
}

// The bits the object's attributes give; every attribute of the table must
// be present, else the read error (CKR_ATTRIBUTE_TYPE_INVALID).
CK_RV flags_of(const pkcs11_object& object, std::span<const record_flag> flags, std::uint32_t& word);

// Sets every attribute of the table from the word.
void apply_flags(pkcs11_object& object, std::span<const record_flag> flags, std::uint32_t word);

}  // namespace vt

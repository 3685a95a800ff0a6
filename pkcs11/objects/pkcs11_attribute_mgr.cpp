/*
 * Keeps an object's attributes in a node list and converts them to and from a flat byte form: an
 * 8-byte header per record, then its value bytes. set replaces the first record of a type or
 * appends a new one, while import_flat always appends, so it can leave duplicates of which find
 * and erase see only the first. export_flat sizes its output with flat_size, so the size it
 * reports is exactly what it writes.
 */
#include "pkcs11/objects/pkcs11_attribute_mgr.h"

#include <cstdint>
#include <memory>

namespace vt {

namespace {

// Two 32-bit fields per record: the type, then the length.
constexpr CK_ULONG record_header = 8;

// The byte order is fixed little-endian whatever the host, so a buffer reads back the same on any
// platform.
void put_le32(CK_BYTE* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<CK_BYTE>(v >> (8 * i));
}

// Widening to 64 bits first keeps the shift defined when CK_ULONG is only 32 bits wide.
bool fits_32_bits(CK_ULONG v) { return (static_cast<std::uint64_t>(v) >> 32) == 0; }

std::uint32_t get_le32(const CK_BYTE* in) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(in[i]) << (8 * i);
  return v;
}

}  // namespace

void pkcs11_attribute_mgr::set(CK_ATTRIBUTE_TYPE type, const void* data, CK_ULONG length) {
  if (auto* record = records_.find_if([type](const pkcs11_attribute& a) { return a.type() == type; }))
    record->assign(data, length);
  else
    append(type, data, length);
}

void pkcs11_attribute_mgr::append(CK_ATTRIBUTE_TYPE type, const void* data, CK_ULONG length) {
  records_.append(std::make_unique<pkcs11_attribute>(type, data, length));
}

// The record is found by type and that exact record is removed, so a call takes away only one
// record of a duplicated type.
bool pkcs11_attribute_mgr::erase(CK_ATTRIBUTE_TYPE type) {
  const pkcs11_attribute* record = find(type);
  return record != nullptr && records_.remove(record);
}

const pkcs11_attribute* pkcs11_attribute_mgr::find(CK_ATTRIBUTE_TYPE type) const {
  return records_.find_if([type](const pkcs11_attribute& a) { return a.type() == type; });
}

CK_ULONG pkcs11_attribute_mgr::flat_size() const {
  CK_ULONG total = 0;
  // E.g. two records of 4 and 0 bytes give (4+8)+(0+8)=20.
  for (const auto& record : records_) total += record.length() + record_header;
  return total;
}

CK_RV pkcs11_attribute_mgr::export_flat(CK_BYTE* buffer, CK_ULONG* length) const {
  if (length == nullptr) return CKR_ARGUMENTS_BAD;
  // The 32-bit fields cannot carry a wider type or length: refuse rather
  // than write a buffer that reads back as something else.
  for (const auto& record : records_)
    if (!fits_32_bits(record.type()) || !fits_32_bits(record.length())) return CKR_ATTRIBUTE_TYPE_INVALID;
  const CK_ULONG total = flat_size();
  // A null buffer is a size query: the caller gets the needed total together with
  // CKR_DATA_LEN_RANGE.
  if (buffer == nullptr || *length < total) {
    *length = total;
    return CKR_DATA_LEN_RANGE;
  }
  CK_BYTE* out = buffer;
  for (const auto& record : records_) {
    put_le32(out, static_cast<std::uint32_t>(record.type()));
    put_le32(out + 4, static_cast<std::uint32_t>(record.length()));
    out += record_header;
    for (CK_BYTE b : record.bytes()) *out++ = b;
  }
  *length = total;
  return CKR_OK;
}

CK_ULONG pkcs11_attribute_mgr::import_flat(std::span<const CK_BYTE> buffer) {
  std::size_t pos = 0;
  // pos only advances past whole records that fit, so it never exceeds buffer.size() and the
  // subtraction cannot wrap.
  while (buffer.size() - pos >= record_header) {
    const CK_ATTRIBUTE_TYPE type = get_le32(buffer.data() + pos);
    const std::size_t length = get_le32(buffer.data() + pos + 4);
    // Comparing against the remaining room, rather than computing pos+length, avoids overflow. A
    // record that claims more bytes than remain ends the import, and the records already appended
    // stay.
    if (length > buffer.size() - pos - record_header) break;
    append(type, buffer.data() + pos + record_header, static_cast<CK_ULONG>(length));
    pos += record_header + length;
  }
  // Trailing bytes that are a partial header or a truncated record are not counted, e.g. a 23-byte
  // buffer holding a 12-byte and an 8-byte record returns 20.
  return static_cast<CK_ULONG>(pos);
}

}  // namespace vt

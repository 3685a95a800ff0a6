// Attribute templates from the application side: C_CreateObject,
// C_FindObjectsInit (with C_FindObjects) and C_GetAttributeValue, plus
// C_SetAttributeValue, through the module's exports against an in-process
// simulated token (the module linked to the simulator's PC/SC front end).
//
// The token is formatted once and a read-write session logged in as the
// user stays open. An input is a list of calls: a byte picks the call, a
// template follows (a count, then per attribute a type and a shape byte: an
// integer or boolean whose byte follows, or a byte string with its length
// first), and for reads the buffer sizes the application offers. Every
// object an input made is destroyed at its end, so the card stays small.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "fuzz/fuzz_input.h"
#include "pkcs11/common/pkcs11_vendor.h"
#include "simulator/vtsim/control.h"
#include "simulator/vtsim/token.h"

extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list);

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr char READER[] = "KorvexCryptoFIPS Token A 00 00";
constexpr char SO_PIN[] = "so-pin-fuzz-1";
constexpr char USER_PIN[] = "user-pin-fuzz-1";

// Types a template is made of most of the time; other values are taken as
// they come.
constexpr std::array<CK_ATTRIBUTE_TYPE, 40> TYPES{
    CKA_CLASS,          CKA_TOKEN,          CKA_PRIVATE,        CKA_LABEL,         CKA_APPLICATION,
    CKA_VALUE,          CKA_OBJECT_ID,      CKA_CERTIFICATE_TYPE, CKA_ISSUER,      CKA_SERIAL_NUMBER,
    CKA_KEY_TYPE,       CKA_SUBJECT,        CKA_ID,             CKA_SENSITIVE,     CKA_ENCRYPT,
    CKA_DECRYPT,        CKA_WRAP,           CKA_UNWRAP,         CKA_SIGN,          CKA_VERIFY,
    CKA_DERIVE,         CKA_MODULUS,        CKA_MODULUS_BITS,   CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT,
    CKA_PRIME_1,        CKA_PRIME_2,        CKA_VALUE_LEN,      CKA_EXTRACTABLE,   CKA_MODIFIABLE,
    CKA_EC_PARAMS,      CKA_EC_POINT,       CKA_START_DATE,     CKA_END_DATE,      CKA_TRUSTED,
    vt::CKA_CONTAINER_NAME, vt::CKA_KEY_SPEC, vt::CKA_DATA_SLOT, vt::CKA_CERT_FILE, vt::CKA_SECRET_SLOT};

struct session {
  CK_FUNCTION_LIST* f = nullptr;
  CK_SESSION_HANDLE h = CK_INVALID_HANDLE;
};

void need(CK_RV rv, const char* step) {
  if (rv == CKR_OK) return;
  std::fprintf(stderr, "attribute_templates: setting up failed at %s (0x%lx)\n", step, static_cast<unsigned long>(rv));
  std::abort();
}

CK_UTF8CHAR_PTR text(const char* s) { return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(s)); }

session& the_session() {
  static session* s = [] {
    auto* made = new session;
    vtsim::reset_all();
    if (!vtsim::add_reader(READER)) std::abort();
    if (!vtsim::insert_card(READER, vtsim::token::create({.serial = "FUZZ000000000002"}))) std::abort();
    need(C_GetFunctionList(&made->f), "C_GetFunctionList");
    CK_FUNCTION_LIST* f = made->f;
    need(f->C_Initialize(nullptr), "C_Initialize");
    CK_SLOT_ID slot = 0;
    CK_ULONG n = 1;
    need(f->C_GetSlotList(CK_TRUE, &slot, &n), "C_GetSlotList");
    CK_UTF8CHAR label[32];
    std::memset(label, ' ', sizeof label);
    need(f->C_InitToken(slot, text(SO_PIN), std::strlen(SO_PIN), label), "C_InitToken");
    CK_SESSION_HANDLE h = 0;
    need(f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), "C_OpenSession");
    need(f->C_Login(h, CKU_SO, text(SO_PIN), std::strlen(SO_PIN)), "SO login");
    need(f->C_InitPIN(h, text(USER_PIN), std::strlen(USER_PIN)), "C_InitPIN");
    need(f->C_Logout(h), "C_Logout");
    need(f->C_Login(h, CKU_USER, text(USER_PIN), std::strlen(USER_PIN)), "user login");
    made->h = h;
    // Before the module's own statics go: the slot watcher is stopped.
    std::atexit([] { the_session().f->C_Finalize(nullptr); });
    return made;
  }();
  return *s;
}

// A template and the storage its values live in. A value may be absent (a
// null pointer) with a length all the same.
struct fuzz_template {
  std::vector<CK_ATTRIBUTE> entries;
  std::vector<std::unique_ptr<std::uint8_t[]>> values;

  explicit fuzz_template(vt::fuzz::input& in) {
    const std::size_t count = in.byte() % 9;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t pick = in.byte();
      const CK_ATTRIBUTE_TYPE type = pick < 0xE0 ? TYPES[pick % TYPES.size()] : in.u32();
      const std::uint8_t shape = in.byte();
      const bytes value = (shape & 0x80) != 0   ? bytes(sizeof(CK_ULONG), 0)
                          : (shape & 0x10) != 0 ? in.long_chunk()
                                                : in.chunk();
      auto storage = std::make_unique<std::uint8_t[]>(value.size() + 1);
      std::copy(value.begin(), value.end(), storage.get());
      if ((shape & 0x80) != 0) {
        // An integer (or a boolean in its first byte) of the type's usual size.
        const CK_ULONG number = in.byte();
        std::memcpy(storage.get(), &number, sizeof number);
      }
      const bool null_value = (shape & 0x40) != 0 && value.empty();
      entries.push_back({type, null_value ? nullptr : storage.get(), static_cast<CK_ULONG>(value.size())});
      if ((shape & 0x20) != 0 && entries.back().ulValueLen == sizeof(CK_ULONG)) entries.back().ulValueLen = 1;
      values.push_back(std::move(storage));
    }
  }
  CK_ATTRIBUTE* data() { return entries.empty() ? nullptr : entries.data(); }
  CK_ULONG size() const { return static_cast<CK_ULONG>(entries.size()); }
};

// C_GetAttributeValue with the buffer sizes the input asks for: each value
// gets a buffer of exactly that size, or none (a size query).
void get_attributes(session& s, vt::fuzz::input& in, CK_OBJECT_HANDLE object) {
  const std::size_t count = 1 + in.byte() % 6;
  std::vector<CK_ATTRIBUTE> tmpl;
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t pick = in.byte();
    const CK_ATTRIBUTE_TYPE type = TYPES[pick % TYPES.size()];
    const std::uint8_t size = in.byte();
    if (size == 0xFF) {
      tmpl.push_back({type, nullptr, 0});
      continue;
    }
    buffers.push_back(std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size));
    tmpl.push_back({type, buffers.back().get(), size});
  }
  // The sizes asked for first, then the values into buffers of those sizes.
  std::vector<CK_ATTRIBUTE> sizes = tmpl;
  for (auto& a : sizes) a.pValue = nullptr;
  (void)s.f->C_GetAttributeValue(s.h, object, sizes.data(), static_cast<CK_ULONG>(sizes.size()));
  (void)s.f->C_GetAttributeValue(s.h, object, tmpl.data(), static_cast<CK_ULONG>(tmpl.size()));
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (sizes[i].ulValueLen == CK_UNAVAILABLE_INFORMATION || sizes[i].ulValueLen > 4096) continue;
    auto exact = std::make_unique<std::uint8_t[]>(sizes[i].ulValueLen + 1);
    CK_ATTRIBUTE one{sizes[i].type, exact.get(), sizes[i].ulValueLen};
    (void)s.f->C_GetAttributeValue(s.h, object, &one, 1);
    vt::fuzz::require(one.ulValueLen == CK_UNAVAILABLE_INFORMATION || one.ulValueLen <= sizes[i].ulValueLen);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  session& s = the_session();
  vt::fuzz::input in(data, size);
  std::vector<CK_OBJECT_HANDLE> made;
  for (int calls = 0; calls < 8 && !in.empty(); ++calls) {
    const std::uint8_t call = in.byte();
    // The object a call is about: one this input made, or a handle as given.
    const auto object = [&](std::uint8_t pick) {
      return !made.empty() && pick < 0xF0 ? made[pick % made.size()] : CK_OBJECT_HANDLE{pick};
    };
    switch (call % 4) {
      case 0: {
        fuzz_template t(in);
        CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
        if (s.f->C_CreateObject(s.h, t.data(), t.size(), &h) == CKR_OK) made.push_back(h);
        break;
      }
      case 1: {
        fuzz_template t(in);
        if (s.f->C_FindObjectsInit(s.h, t.data(), t.size()) != CKR_OK) break;
        const std::size_t room = in.byte() % 5;
        std::vector<CK_OBJECT_HANDLE> found(room == 0 ? 1 : room);
        CK_ULONG n = 0;
        for (int step = 0; step < 4; ++step) {
          if (s.f->C_FindObjects(s.h, found.data(), static_cast<CK_ULONG>(room), &n) != CKR_OK) break;
          vt::fuzz::require(n <= room);
          if (n == 0) break;
        }
        (void)s.f->C_FindObjectsFinal(s.h);
        break;
      }
      case 2:
        get_attributes(s, in, object(in.byte()));
        break;
      default: {
        const CK_OBJECT_HANDLE h = object(in.byte());
        fuzz_template t(in);
        (void)s.f->C_SetAttributeValue(s.h, h, t.data(), t.size());
        break;
      }
    }
  }
  for (const CK_OBJECT_HANDLE h : made) (void)s.f->C_DestroyObject(s.h, h);
  return 0;
}

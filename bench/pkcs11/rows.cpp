/*
 * Builds the benchmark's rows and measures them. Each row holds factories that turn a subject (a
 * loaded PKCS#11 module with its session, keys and objects) into a timed operation plus a check of
 * what that operation produced, mostly against OpenSSL on the same fixed input. measure prepares
 * both modules and makes our side, the peer's side and, for rows of 1 MiB or more, a bare OpenSSL
 * side. It runs and checks each side once, counts our card exchanges on one more run, then times
 * all sides with run_interleaved and expresses the results as ratios over our time.
 */
#include "bench/pkcs11/rows.h"

#include <algorithm>
#include <memory>
#include <set>
#include <span>

namespace vt::bench {
namespace {

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * 1024;

// Built once on first call and shared by every row; the fixed seed makes the bytes identical in
// every process, so module, OpenSSL and serialised runs all see the same data. Each byte is the
// top 8 bits of a 32-bit multiply-and-add step. The size covers the largest row (1 MiB) with 64
// bytes to spare.
const bytes& input() {
  static const bytes data = [] {
    bytes b(MiB + 64);
    std::uint32_t x = 0x12345678;
    for (auto& v : b) {
      x = x * 1664525u + 1013904223u;
      v = static_cast<std::uint8_t>(x >> 24);
    }
    return b;
  }();
  return data;
}

// PKCS#11 takes non-const CK_BYTE pointers even for input; the rows only ever pass this as data to
// be read.
CK_BYTE* in() { return const_cast<CK_BYTE*>(input().data()); }
// The same prefix the module side was given, so the reference is computed over identical bytes.
std::span<const std::uint8_t> first(std::size_t n) { return std::span(input()).first(n); }

const bytes iv16 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const bytes iv8 = {8, 7, 6, 5, 4, 3, 2, 1};

// What one operation left behind, for its check.
struct output {
  // Sized like the input so any row's output fits; length is written by the call and read by
  // compare.
  bytes data = bytes(MiB + 64);
  CK_ULONG length = 0;
};

// Returns "" on a match and a reason otherwise. An empty reference counts as a failure, so a row
// cannot pass just because OpenSSL produced nothing.
std::string compare(const output& got, const bytes& want) {
  if (want.empty()) return "OpenSSL gave no reference";
  if (got.length != want.size() || !std::equal(want.begin(), want.end(), got.data.begin()))
    return "output differs from OpenSSL's";
  return "";
}

// The side takes the module's name, which measure puts before a failure, e.g. "SoftHSM2: output
// differs from OpenSSL's".
prepared_side side_of(subject& s, std::function<bool()> op, std::function<std::string()> check) {
  prepared_side p;
  p.timed.name = s.name;
  p.timed.operation = std::move(op);
  p.check = std::move(check);
  return p;
}

// ---- Digests, ciphers, MACs ----------------------------------------------------

row digest_row(const std::string& title, CK_MECHANISM_TYPE mechanism, const std::string& md, std::size_t n,
               goal target) {
  row r;
  r.name = "C_Digest " + title;
  r.bytes = n;
  r.target = target;
  // The subject is captured by reference, so it must outlive the side. Operation and check share
  // out through a shared_ptr, so the check reads whatever the latest operation wrote.
  r.make = [=](subject& s) {
    auto out = std::make_shared<output>();
    return side_of(
        s,
        [&s, out, mechanism, n] {
          CK_MECHANISM m{mechanism, nullptr, 0};
          // This is an in/out value: the buffer size going in, the digest length coming out. It is
          // reset on every run because the previous call overwrote it; 64 holds SHA-512's digest.
          out->length = 64;
          return s.f().C_DigestInit(s.session, &m) == CKR_OK &&
                 s.f().C_Digest(s.session, in(), static_cast<CK_ULONG>(n), out->data.data(), &out->length) == CKR_OK;
        },
        [out, md, n] { return compare(*out, openssl_digest(md, first(n))); });
  };
  // Only rows of 1 MiB or more get a bare OpenSSL side. Its check is always "" because OpenSSL is
  // itself the reference.
  if (n >= MiB)
    r.openssl = [md, n] {
      auto out = std::make_shared<bytes>(64);
      prepared_side p;
      p.timed.name = "OpenSSL";
      p.timed.operation = [out, md, n] { return openssl_digest_into(md, first(n), out->data()); };
      p.check = [] { return std::string(); };
      return p;
    };
  return r;
}

// key and value are member pointers, so one description selects both the key handle inside any
// subject (s.*key) and the raw bytes OpenSSL gets (keys().*value). Both hold the same key value,
// so the two outputs must agree.
struct cipher {
  std::string title;       // "AES-256-CBC"
  CK_MECHANISM_TYPE mechanism;
  std::string openssl;     // OpenSSL's name
  const bytes* iv;         // null for ECB
  CK_OBJECT_HANDLE subject::*key;
  const bytes key_values::*value;
};

row encrypt_row(const cipher& c, std::size_t n) {
  row r;
  r.name = "C_Encrypt " + c.title;
  r.bytes = n;
  r.make = [c, n](subject& s) {
    auto out = std::make_shared<output>();
    return side_of(
        s,
        [&s, out, c, n] {
          // ECB takes no parameter; CBC passes the fixed IV, the same bytes OpenSSL gets in the
          // check.
          CK_MECHANISM m{c.mechanism, c.iv ? const_cast<CK_BYTE*>(c.iv->data()) : nullptr,
                         c.iv ? static_cast<CK_ULONG>(c.iv->size()) : 0};
          // Reset to the full capacity because the previous C_Encrypt replaced it with the
          // ciphertext length.
          out->length = static_cast<CK_ULONG>(out->data.size());
          return s.f().C_EncryptInit(s.session, &m, s.*c.key) == CKR_OK &&
                 s.f().C_Encrypt(s.session, in(), static_cast<CK_ULONG>(n), out->data.data(), &out->length) == CKR_OK;
        },
        [out, c, n] {
          return compare(*out, openssl_encrypt(c.openssl, keys().*c.value, c.iv ? *c.iv : bytes{}, first(n)));
        });
  };
  if (n >= MiB)
    r.openssl = [c, n] {
      // Leaves room for the input size plus 64 bytes.
      auto out = std::make_shared<bytes>(n + 64);
      prepared_side p;
      p.timed.name = "OpenSSL";
      p.timed.operation = [out, c, n] {
        return openssl_encrypt_into(c.openssl, keys().*c.value, c.iv ? *c.iv : bytes{}, first(n), out->data());
      };
      p.check = [] { return std::string(); };
      return p;
    };
  return r;
}

// Uses the private HMAC key by default. Passing hmac_public with a suffix gives a twin row with
// the same key value and data, differing only in CKA_PRIVATE.
row hmac_row(std::size_t n, CK_OBJECT_HANDLE subject::*key = &subject::hmac, const std::string& which = "") {
  row r;
  r.name = "C_Sign HMAC-SHA-256" + which;
  r.bytes = n;
  r.make = [n, key](subject& s) {
    auto out = std::make_shared<output>();
    return side_of(
        s,
        [&s, out, n, key] {
          CK_MECHANISM m{CKM_SHA256_HMAC, nullptr, 0};
          // 32 is HMAC-SHA-256's output size; it is reset each run because the call rewrites it.
          out->length = 32;
          return s.f().C_SignInit(s.session, &m, s.*key) == CKR_OK &&
                 s.f().C_Sign(s.session, in(), static_cast<CK_ULONG>(n), out->data.data(), &out->length) == CKR_OK;
        },
        [out, n] { return compare(*out, openssl_hmac("SHA256", keys().hmac, first(n))); });
  };
  return r;
}

// ---- Sessions and objects ---------------------------------------------------------

row open_close_row() {
  row r;
  r.name = "C_OpenSession + C_CloseSession";
  r.target = goal::lead_3x;
  r.make = [](subject& s) {
    // Keeps the handle of the last session opened, so the check can probe it after it was closed.
    auto last = std::make_shared<CK_SESSION_HANDLE>(0);
    return side_of(
        s,
        [&s, last] {
          *last = 0;
          // Open and close count as one operation; && skips the close when the open fails.
          return s.f().C_OpenSession(s.slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, last.get()) ==
                     CKR_OK &&
                 s.f().C_CloseSession(*last) == CKR_OK;
        },
        [&s, last] {
          CK_SESSION_INFO info{};
          // A handle of 0, or the subject's own long-lived session, means no new session was made.
          if (*last == 0 || *last == s.session) return std::string("no new session handle");
          // The closed handle must be rejected with CKR_SESSION_HANDLE_INVALID; any other result,
          // CKR_OK included, is reported as not closed.
          if (s.f().C_GetSessionInfo(*last, &info) != CKR_SESSION_HANDLE_INVALID) return std::string("not closed");
          return std::string();
        });
  };
  return r;
}

void ensure(subject& s, std::size_t n) { s.ensure_objects(n); }

row get_attribute_row(std::size_t objects) {
  row r;
  r.name = "C_GetAttributeValue, " + std::to_string(objects) + " objects present";
  r.target = goal::lead_3x;
  // measure runs prepare on both subjects before make, so s.objects holds at least `objects`
  // handles when make indexes it with at().
  r.prepare = [objects](subject& s) { ensure(s, objects); };
  r.make = [objects](subject& s) {
    // The newest object: the far end of the list for a module that scans it.
    const CK_OBJECT_HANDLE target = s.objects.at(objects - 1);
    auto out = std::make_shared<output>();
    return side_of(
        s,
        [&s, out, target] {
          // 64 bytes holds any object_label; the returned ulValueLen becomes out->length for
          // compare.
          CK_ATTRIBUTE a{CKA_LABEL, out->data.data(), 64};
          const bool ok = s.f().C_GetAttributeValue(s.session, target, &a, 1) == CKR_OK;
          out->length = a.ulValueLen;
          return ok;
        },
        [out, objects] {
          // Labels derive from the index, so no copy needs storing: get_attribute_row(100) reads
          // objects[99] and expects "bench object 00099".
          const std::string want = subject::object_label(objects - 1);
          return compare(*out, bytes(want.begin(), want.end()));
        });
  };
  return r;
}

row find_row(std::size_t objects) {
  row r;
  r.name = "find 1 among " + std::to_string(objects) + " objects";
  r.prepare = [objects](subject& s) { ensure(s, objects); };
  r.make = [objects](subject& s) {
    // The middle object: find_row(1000) looks for index 500, label "bench object 00500". Labels
    // are unique per index, so exactly one match is expected.
    const std::size_t wanted = objects / 2;
    auto label = std::make_shared<std::string>(subject::object_label(wanted));
    // Room for 4 handles, so a module that returns extra matches shows up as a count above 1
    // instead of being cut to one.
    auto found = std::make_shared<std::vector<CK_OBJECT_HANDLE>>(4);
    auto count = std::make_shared<CK_ULONG>(0);
    return side_of(
        s,
        [&s, label, found, count] {
          CK_OBJECT_CLASS cls = CKO_DATA;
          CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                              {CKA_LABEL, label->data(), static_cast<CK_ULONG>(label->size())}};
          *count = 0;
          // Each operation is a full Init, FindObjects and Final; && stops at the first call that
          // fails.
          return s.f().C_FindObjectsInit(s.session, t, 2) == CKR_OK &&
                 s.f().C_FindObjects(s.session, found->data(), static_cast<CK_ULONG>(found->size()), count.get()) ==
                     CKR_OK &&
                 s.f().C_FindObjectsFinal(s.session) == CKR_OK;
        },
        [&s, found, count, wanted] {
          // Passes only with exactly one match, and it must be the handle recorded when that
          // object was created.
          if (*count != 1 || (*found)[0] != s.objects.at(wanted)) return std::string("did not find exactly the object");
          return std::string();
        });
  };
  return r;
}

row create_row() {
  constexpr std::size_t n = 1000;
  row r;
  r.name = "create 1000 objects";
  // One operation per batch, because each operation already creates 1000 objects; after_batch then
  // destroys them so they do not pile up across batches.
  r.fixed_batch = 1;
  r.make = [](subject& s) {
    auto made = std::make_shared<std::vector<CK_OBJECT_HANDLE>>();
    prepared_side p = side_of(
        s,
        [&s, made] {
          CK_OBJECT_CLASS cls = CKO_DATA;
          CK_BBOOL no = CK_FALSE;
          CK_BYTE value[16] = {};
          char label[] = "created";
          // Session, public data objects that are all identical, so only their handles tell them
          // apart.
          CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                              {CKA_TOKEN, &no, sizeof no},
                              {CKA_PRIVATE, &no, sizeof no},
                              {CKA_LABEL, label, sizeof label - 1},
                              {CKA_VALUE, value, sizeof value}};
          for (std::size_t i = 0; i < n; ++i) {
            CK_OBJECT_HANDLE h = 0;
            if (s.f().C_CreateObject(s.session, t, 5, &h) != CKR_OK) return false;
            made->push_back(h);
          }
          return true;
        },
        [made] {
          const std::set<CK_OBJECT_HANDLE> distinct(made->begin(), made->end());
          // All 1000 handles must differ and none may be 0, the invalid handle in PKCS#11.
          return distinct.size() == n && !distinct.contains(0) ? std::string() : std::string("handles not distinct");
        });
    // Untimed cleanup. measure calls the check before this, so the check still sees the batch's
    // handles.
    p.timed.after_batch = [&s, made] {
      for (CK_OBJECT_HANDLE h : *made) s.f().C_DestroyObject(s.session, h);
      made->clear();
    };
    return p;
  };
  return r;
}

row generate_key_row() {
  row r;
  r.name = "C_GenerateKey AES-256";
  r.make = [](subject& s) {
    auto made = std::make_shared<std::vector<CK_OBJECT_HANDLE>>();
    prepared_side p = side_of(
        s,
        [&s, made] {
          CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
          CK_ULONG length = 32;
          // Neither sensitive nor extractable-restricted, so the check can read CKA_VALUE back; a
          // session key.
          CK_ATTRIBUTE t[] = {{CKA_TOKEN, &no, sizeof no},
                              {CKA_ENCRYPT, &yes, sizeof yes},
                              {CKA_SENSITIVE, &no, sizeof no},
                              {CKA_EXTRACTABLE, &yes, sizeof yes},
                              {CKA_VALUE_LEN, &length, sizeof length}};
          CK_MECHANISM m{CKM_AES_KEY_GEN, nullptr, 0};
          CK_OBJECT_HANDLE h = 0;
          if (s.f().C_GenerateKey(s.session, &m, t, 5, &h) != CKR_OK) return false;
          made->push_back(h);
          return true;
        },
        // The key encrypts as OpenSSL does with its value.
        [&s, made] {
          // Checks the most recently generated key.
          if (made->empty()) return std::string("no key");
          bytes value(32);
          CK_ATTRIBUTE a{CKA_VALUE, value.data(), 32};
          if (s.f().C_GetAttributeValue(s.session, made->back(), &a, 1) != CKR_OK || a.ulValueLen != 32)
            return std::string("key value unreadable");
          CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
          // Encrypts one 16-byte input block in ECB with the new key and compares it with OpenSSL
          // using the value read back.
          output out;
          out.length = 16;
          if (s.f().C_EncryptInit(s.session, &ecb, made->back()) != CKR_OK ||
              s.f().C_Encrypt(s.session, in(), 16, out.data.data(), &out.length) != CKR_OK)
            return std::string("key does not encrypt");
          return compare(out, openssl_encrypt("AES-256-ECB", value, {}, first(16)));
        });
    // Destroys the batch's keys outside the timing.
    p.timed.after_batch = [&s, made] {
      for (CK_OBJECT_HANDLE h : *made) s.f().C_DestroyObject(s.session, h);
      made->clear();
    };
    return p;
  };
  return r;
}

row random_row() {
  row r;
  r.name = "C_GenerateRandom 32 B";
  r.bytes = 0;
  r.make = [](subject& s) {
    auto out = std::make_shared<output>();
    return side_of(
        s, [&s, out] { return s.f().C_GenerateRandom(s.session, out->data.data(), 32) == CKR_OK; },
        [out] {
          // The buffer starts zeroed, so 32 zero bytes are taken to mean nothing was written.
          const bool all_zero = std::all_of(out->data.begin(), out->data.begin() + 32, [](auto b) { return b == 0; });
          return all_zero ? std::string("32 zero bytes") : std::string();
        });
  };
  return r;
}

}  // namespace

std::vector<row> all_rows() {
  // Fields in order: title, mechanism, OpenSSL cipher name, IV, key handle in a subject, key bytes
  // in key_values.
  const cipher aes256_cbc{"AES-256-CBC", CKM_AES_CBC, "AES-256-CBC", &iv16, &subject::aes256, &key_values::aes256};
  const cipher aes128_ecb{"AES-128-ECB", CKM_AES_ECB, "AES-128-ECB", nullptr, &subject::aes128, &key_values::aes128};
  const cipher des3_cbc{"3DES-CBC", CKM_DES3_CBC, "DES-EDE3-CBC", &iv8, &subject::des3, &key_values::des3};
  // The same key with CKA_PRIVATE FALSE: what a key costs that the module
  // need not keep from sessions without a login.
  const cipher aes256_cbc_public{"AES-256-CBC, public key", CKM_AES_CBC, "AES-256-CBC", &iv16,
                                 &subject::aes256_public, &key_values::aes256};
  // The order here is the table's order. Rows not given a goal keep row's default, goal::lead.
  return {
      digest_row("SHA-256", CKM_SHA256, "SHA256", 32, goal::lead_3x),
      digest_row("SHA-256", CKM_SHA256, "SHA256", 4 * KiB, goal::lead),
      digest_row("SHA-256", CKM_SHA256, "SHA256", MiB, goal::lead),
      digest_row("SHA-512", CKM_SHA512, "SHA512", 32, goal::lead),
      digest_row("SHA-512", CKM_SHA512, "SHA512", 4 * KiB, goal::lead),
      digest_row("SHA-512", CKM_SHA512, "SHA512", MiB, goal::lead),
      encrypt_row(aes256_cbc, 64),
      encrypt_row(aes256_cbc_public, 64),
      encrypt_row(aes256_cbc, MiB),
      encrypt_row(aes128_ecb, 64),
      encrypt_row(aes128_ecb, MiB),
      encrypt_row(des3_cbc, MiB),
      hmac_row(KiB),
      hmac_row(KiB, &subject::hmac_public, ", public key"),
      open_close_row(),
      create_row(),
      get_attribute_row(100),
      find_row(100),
      find_row(1000),
      find_row(5000),
      get_attribute_row(5000),
      generate_key_row(),
      random_row(),
  };
}

// Our module only: one token filled to `many` objects and the second token to `few`. Each side
// reads the newest object's label on its token.
scaling_result measure_lookup_scaling(subject& ours, std::size_t few, std::size_t many, const plan& how) {
  scaling_result out;
  out.few = few;
  out.many = many;
  ours.ensure_objects(many);
  // true selects the second token and its session.
  ours.ensure_objects(few, true);
  // The newest object of each token, read the same way.
  auto reader = [&ours](CK_SESSION_HANDLE session, CK_OBJECT_HANDLE target, std::size_t index) {
    return [&ours, session, target, index] {
      char label[64];
      CK_ATTRIBUTE a{CKA_LABEL, label, sizeof label};
      const std::string want = subject::object_label(index);
      return ours.f().C_GetAttributeValue(session, target, &a, 1) == CKR_OK && a.ulValueLen == want.size() &&
             want.compare(0, want.size(), label, a.ulValueLen) == 0;
    };
  };
  const std::vector<side> sides{
      {"ours, " + std::to_string(few) + " objects", reader(ours.second_session, ours.second_objects.at(few - 1), few - 1), {}, {}},
      {"ours, " + std::to_string(many) + " objects", reader(ours.session, ours.objects.at(many - 1), many - 1), {}, {}}};
  // Each side runs once untimed first; a wrong label on either side fails the whole result before
  // any timing.
  for (const side& s : sides)
    if (!s.operation()) out.failure = s.name + ": wrong label";
  if (!out.failure.empty()) return out;
  // The two sides are interleaved so both see the same machine state. ratio(1, 0) is the
  // many-object time over the few-object time: 2.0 means the read on the full token takes twice as
  // long.
  const measurement m = run_interleaved(sides, how);
  if (!m.ok()) {
    out.failure = m.failure;
    return out;
  }
  out.few_time = m.time(0);
  out.many_time = m.time(1);
  out.many_over_few = m.ratio(1, 0);
  return out;
}

// Sides are indexed 0 ours, 1 peer, 2 OpenSSL; m.time and m.ratio use these positions.
row_result measure(const row& r, subject& ours, subject& peer, const plan& how) {
  row_result out;
  out.name = r.name;
  out.bytes = r.bytes;
  out.target = r.target;
  // Both modules are prepared alike, so they hold the same objects.
  if (r.prepare) {
    r.prepare(ours);
    r.prepare(peer);
  }
  std::vector<prepared_side> sides{r.make(ours), r.make(peer)};
  if (r.openssl) sides.push_back(r.openssl());

  // Each side runs once and its output is checked; our side then runs once
  // more with its card exchanges counted (the first run may load what later
  // runs find in memory).
  for (std::size_t i = 0; i < sides.size(); ++i) {
    const side& s = sides[i].timed;
    if (s.before_batch) s.before_batch();
    const bool ok = s.operation();
    // The check runs only after a successful operation, and before after_batch cleans up.
    const std::string wrong = ok ? sides[i].check() : "the operation failed";
    if (s.after_batch) s.after_batch();
    if (!wrong.empty()) {
      out.failure = s.name + ": " + wrong;
      return out;
    }
  }
  {
    const side& s = sides[0].timed;
    if (s.before_batch) s.before_batch();
    // The difference over exactly one operation; exchanges() is 0 for a subject without a
    // simulated card.
    const std::uint64_t before = ours.exchanges();
    const bool ok = s.operation();
    out.exchanges = static_cast<double>(ours.exchanges() - before);
    if (s.after_batch) s.after_batch();
    if (!ok) {
      out.failure = s.name + ": the operation failed";
      return out;
    }
  }

  std::vector<side> timed;
  for (auto& p : sides) timed.push_back(p.timed);
  plan row_plan = how;
  // A fixed_batch of 0 keeps the plan's own setting.
  if (r.fixed_batch != 0) row_plan.fixed_batch = r.fixed_batch;
  // A row that waits for the card is timed batch by batch: the waits are
  // what it measures, not noise to take the fastest batch against.
  row_plan.every_batch = out.exchanges > 0;
  const measurement m = run_interleaved(timed, row_plan);
  if (!m.ok()) {
    out.failure = m.failure;
    return out;
  }
  out.ours = m.time(0);
  out.peer = m.time(1);
  out.versus_peer = m.ratio(1, 0);
  // Set only when an OpenSSL side was added; otherwise it keeps its default.
  if (sides.size() > 2) out.versus_openssl = m.ratio(2, 0);
  return out;
}

}  // namespace vt::bench

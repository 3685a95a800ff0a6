// The module's own engines beside mbed TLS and OpenSSL's EVP layer (what
// SoftHSM2 computes with), each path of ours on its own: every side's output
// is checked against OpenSSL first, then the sides run interleaved and
// repeated (bench/common/interleaved.h). Every operation is a whole one as a
// PKCS#11 call makes it: key set-up, data, result. Triple DES has no engine
// of ours: the module uses mbed TLS's.
//
//   bench_engines [--repeats N] [--batch-ms M]
#include <mbedtls/aes.h>
#include <mbedtls/des.h>
#include <mbedtls/md.h>
#include <mbedtls/sha256.h>
#include <mbedtls/sha512.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/interleaved.h"
#include "bench/common/openssl_reference.h"
#include "pkcs11/mechanisms/engines/aes_engine.h"
#include "pkcs11/mechanisms/engines/hmac.h"
#include "pkcs11/mechanisms/engines/sha256_engine.h"
#include "pkcs11/mechanisms/engines/sha512_engine.h"

namespace {

using namespace vt::engines;
using vt::bench::bytes;

// One set of inputs and one output buffer shared by every candidate: 1 MiB plus 64 bytes covers
// the largest row, and fixed fill patterns give every run of every side the same input.
struct buffers {
  bytes in = bytes((1u << 20) + 64);
  bytes out = bytes((1u << 20) + 64);
  bytes key = bytes(32);
  std::array<std::uint8_t, 16> iv{};
  buffers() {
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 131 + 7);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<std::uint8_t>(i);
  }
};
// A single global, so every candidate writes to the same buf.out that main compares against the
// reference.
buffers buf;

// The first n input bytes, as the reference and the candidates of a row all read them.
std::span<const std::uint8_t> first(std::size_t n) { return std::span(buf.in).first(n); }

// One side: its name, the operation writing `length` bytes to buf.out.
struct candidate {
  std::string name;
  // False when the operation failed; its output stays in buf.out for main to check.
  std::function<bool()> run;
};

struct comparison {
  std::string name;
  std::size_t size = 0;
  // OpenSSL's answer for the row, computed once before the candidates are checked.
  std::function<vt::bench::bytes()> reference;
  std::size_t length = 0;  // output bytes to compare
  // main takes the last candidate as OpenSSL, the baseline of every ratio, so each row function
  // pushes it last.
  std::vector<candidate> candidates;
};

std::string size_name(std::size_t n) {
  // E.g. 32 gives "32 B", 4096 gives "4 KiB" and 1 << 20 gives "1 MiB"; KiB figures round down.
  return n >= (1u << 20) ? "1 MiB" : n >= 1024 ? std::to_string(n / 1024) + " KiB" : std::to_string(n) + " B";
}

comparison sha256_row(std::size_t n) {
  comparison c{"SHA-256", n, [n] { return vt::bench::openssl_digest("SHA256", first(n)); }, 32, {}};
  for (sha256_path path : {sha256_path::sha_ni, sha256_path::portable}) {
    // A path this processor lacks is left out of the row rather than reported as failing.
    if (!sha256_path_available(path)) continue;
    c.candidates.push_back({path == sha256_path::sha_ni ? "ours (SHA-NI)" : "ours (portable)", [n, path] {
                              // The returned length must equal 32, the digest size, or the run
                              // counts as a failure.
                              return sha256_engine::digest(sha256_engine::variant::sha256, first(n),
                                                           std::span(buf.out).first(32), path) == 32;
                            }});
  }
  c.candidates.push_back({"mbed TLS", [n] { return mbedtls_sha256_ret(buf.in.data(), n, buf.out.data(), 0) == 0; }});
  c.candidates.push_back({"OpenSSL", [n] { return vt::bench::openssl_digest_into("SHA256", first(n), buf.out.data()); }});
  return c;
}

comparison sha512_row(std::size_t n) {
  comparison c{"SHA-512", n, [n] { return vt::bench::openssl_digest("SHA512", first(n)); }, 64, {}};
  for (sha512_path path : {sha512_path::avx2, sha512_path::portable}) {
    if (!sha512_path_available(path)) continue;
    c.candidates.push_back({path == sha512_path::avx2 ? "ours (AVX2)" : "ours (portable)", [n, path] {
                              return sha512_engine::digest(sha512_engine::variant::sha512, first(n),
                                                           std::span(buf.out).first(64), path) == 64;
                            }});
  }
  c.candidates.push_back({"mbed TLS", [n] { return mbedtls_sha512_ret(buf.in.data(), n, buf.out.data(), 0) == 0; }});
  c.candidates.push_back({"OpenSSL", [n] { return vt::bench::openssl_digest_into("SHA512", first(n), buf.out.data()); }});
  return c;
}

template <class Mac>
comparison hmac_row(const std::string& name, const std::string& digest, mbedtls_md_type_t md, std::size_t n,
                     std::size_t length) {
  comparison c{name, n, [digest, n] { return vt::bench::openssl_hmac(digest, buf.key, first(n)); }, length, {}};
  c.candidates.push_back({"ours", [n, length] {
                            // The candidate succeeds only when compute returns length, the size of
                            // the MAC.
                            return Mac::compute(buf.key, first(n), std::span(buf.out).first(length)) == length;
                          }});
  c.candidates.push_back({"mbed TLS", [md, n] {
                            return mbedtls_md_hmac(mbedtls_md_info_from_type(md), buf.key.data(), buf.key.size(),
                                                   buf.in.data(), n, buf.out.data()) == 0;
                          }});
  // Allocates a vector and copies it into buf.out on every call, so this side's time includes that
  // work.
  c.candidates.push_back({"OpenSSL", [digest, n, length] {
                            const bytes mac = vt::bench::openssl_hmac(digest, buf.key, first(n));
                            std::copy(mac.begin(), mac.end(), buf.out.begin());
                            return mac.size() == length;
                          }});
  return c;
}

comparison aes_row(std::size_t n) {
  comparison c{"AES-256-CBC encrypt", n,
               [n] { return vt::bench::openssl_encrypt("AES-256-CBC", buf.key, buf.iv, first(n)); }, n, {}};
  for (aes_path path : {aes_path::aes_ni, aes_path::mbedtls}) {
    if (!aes_path_available(path)) continue;
    c.candidates.push_back({path == aes_path::aes_ni ? "ours (AES-NI)" : "ours (mbed TLS)", [n, path] {
                              // A fresh engine and key set-up on every call, as one PKCS#11
                              // operation would need.
                              aes_engine aes;
                              // CBC advances the IV it is given, so working on a copy keeps buf.iv
                              // the same for every run and every side.
                              auto iv = buf.iv;
                              return aes.init(aes_engine::direction::encrypt, buf.key, path) &&
                                     aes.cbc(iv, first(n), buf.out);
                            }});
  }
  c.candidates.push_back({"mbed TLS", [n] {
                            mbedtls_aes_context ctx;
                            mbedtls_aes_init(&ctx);
                            auto iv = buf.iv;
                            const bool ok = mbedtls_aes_setkey_enc(&ctx, buf.key.data(), 256) == 0 &&
                                            mbedtls_aes_crypt_cbc(&ctx, MBEDTLS_AES_ENCRYPT, n, iv.data(),
                                                                  buf.in.data(), buf.out.data()) == 0;
                            mbedtls_aes_free(&ctx);
                            return ok;
                          }});
  c.candidates.push_back({"OpenSSL", [n] {
                            return vt::bench::openssl_encrypt_into("AES-256-CBC", buf.key, buf.iv, first(n),
                                                                   buf.out.data());
                          }});
  return c;
}

comparison des3_row(std::size_t n) {
  // An all-zero 8-byte IV, one DES block, shared by the reference and the candidates.
  const std::array<std::uint8_t, 8> iv{};
  comparison c{"3DES-CBC encrypt", n,
               [n, iv] { return vt::bench::openssl_encrypt("DES-EDE3-CBC", std::span(buf.key).first(24), iv, first(n)); },
               n, {}};
  c.candidates.push_back({"ours (mbed TLS)", [n, iv] {
                            mbedtls_des3_context ctx;
                            mbedtls_des3_init(&ctx);
                            auto chain = iv;
                            // Takes the first 24 bytes of the 32-byte key, the same bytes the
                            // reference gets through first(24).
                            const bool ok = mbedtls_des3_set3key_enc(&ctx, buf.key.data()) == 0 &&
                                            mbedtls_des3_crypt_cbc(&ctx, MBEDTLS_DES_ENCRYPT, n, chain.data(),
                                                                   buf.in.data(), buf.out.data()) == 0;
                            mbedtls_des3_free(&ctx);
                            return ok;
                          }});
  c.candidates.push_back({"OpenSSL", [n, iv] {
                            return vt::bench::openssl_encrypt_into("DES-EDE3-CBC", std::span(buf.key).first(24), iv,
                                                                   first(n), buf.out.data());
                          }});
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  vt::bench::plan how;
  how.batch_time = std::chrono::duration<double>(0.002);
  how.repeats = 21;
  how.turns = 5;
  // Options come in name–value pairs; an unknown name is skipped along with its value, and a lone
  // trailing argument is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    // At least 3 repeats, however small the number given. A --batch-ms of 0, or of something that
    // is not a number, makes the planned time zero, and batch_size then settles on one operation
    // per batch.
    if (a == "--repeats") how.repeats = std::max(3, std::atoi(argv[i + 1]));
    else if (a == "--batch-ms") how.batch_time = std::chrono::duration<double>(std::atoi(argv[i + 1]) / 1000.0);
  }

  std::vector<comparison> rows;
  for (std::size_t n : {std::size_t{32}, std::size_t{1} << 20}) rows.push_back(sha256_row(n));
  for (std::size_t n : {std::size_t{32}, std::size_t{4096}, std::size_t{1} << 20}) rows.push_back(sha512_row(n));
  rows.push_back(hmac_row<hmac_sha256>("HMAC-SHA-256", "SHA256", MBEDTLS_MD_SHA256, 1024, 32));
  rows.push_back(hmac_row<hmac_sha512>("HMAC-SHA-512", "SHA512", MBEDTLS_MD_SHA512, 1024, 64));
  for (std::size_t n : {std::size_t{64}, std::size_t{1} << 20}) rows.push_back(aes_row(n));
  rows.push_back(des3_row(std::size_t{1} << 20));

  std::ostringstream table;
  table << "| operation | size | side | time per operation | OpenSSL's time / this side's (median, min–max) |\n"
        << "|---|---|---|---|---|\n";
  bool all_right = true;
  for (const comparison& c : rows) {
    const bytes want = c.reference();
    std::vector<vt::bench::side> sides;
    std::string wrong;
    for (const candidate& k : c.candidates) {
      // The compared prefix is zeroed before each candidate runs, so output left by an earlier
      // side cannot pass for this one's.
      std::fill(buf.out.begin(), buf.out.begin() + static_cast<std::ptrdiff_t>(c.length), 0);
      // A side fails if it reports failure, if the reference has the wrong length, or if any of
      // the first length bytes differ.
      if (!k.run() || want.size() != c.length || !std::equal(want.begin(), want.end(), buf.out.begin()))
        wrong += k.name + " differs from OpenSSL; ";
      // The run function timed is the one that was just checked.
      sides.push_back({k.name, k.run, {}, {}});
    }
    if (!wrong.empty()) {
      all_right = false;
      table << "| " << c.name << " | " << size_name(c.size) << " | | failed: " << wrong << " | |\n";
      // A row with any wrong side is reported but not timed, and the exit status becomes 1.
      continue;
    }
    const vt::bench::measurement m = vt::bench::run_interleaved(sides, how);
    // Relies on OpenSSL being the last candidate of every row.
    const std::size_t openssl = sides.size() - 1;
    for (std::size_t i = 0; i < sides.size(); ++i) {
      const auto t = m.time(i);
      // OpenSSL's time over this side's, per repeat: above 1 means this side is faster, and
      // OpenSSL's own row reads 1 throughout.
      const auto r = m.ratio(openssl, i);
      char line[256];
      std::snprintf(line, sizeof line, "| %s | %s | %s | %.2f µs | %.2f× (%.2f–%.2f) |\n", c.name.c_str(),
                    size_name(c.size).c_str(), sides[i].name.c_str(), t.median * 1e6, r.median, r.min, r.max);
      table << line;
    }
  }
  std::printf("%s", table.str().c_str());
  const std::filesystem::path dir(VT_BENCH_DIR);
  std::filesystem::create_directories(dir);
  // The same table, with the repeat and turn counts used, goes to engines.md under VT_BENCH_DIR,
  // which is created if absent.
  std::ofstream(dir / "engines.md") << "# The module's engines beside mbed TLS and OpenSSL\n\nInterleaved, "
                                    << how.repeats << " repeats of " << how.turns
                                    << " turns (a side's fastest batch in each), outputs checked against OpenSSL first.\n\n"
                                    << table.str();
  return all_right ? 0 : 1;
}

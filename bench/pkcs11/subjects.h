#pragma once
// The two modules compared, each with a token, a read-write session logged
// in as the user, the same secret keys (same types, same values, session
// objects) and, on demand, the same data objects.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/openssl_reference.h"
#include "bench/pkcs11/loaded_module.h"

namespace vtsim {
class token;
}

namespace vt::bench {

// The key values both modules get, for the OpenSSL references.
struct key_values {
  bytes aes256 = bytes(32);
  bytes aes128 = bytes(16);
  bytes des3 = bytes(24);
  bytes hmac = bytes(32);
  key_values();
};
const key_values& keys();

struct subject {
  std::string name;
  std::unique_ptr<loaded_module> module;
  CK_SLOT_ID slot = 0;
  CK_SESSION_HANDLE session = 0;
  // Session keys with CKA_PRIVATE given on both sides (the modules' defaults
  // differ): TRUE, and FALSE for the "public key" twins.
  CK_OBJECT_HANDLE aes256 = 0, aes128 = 0, des3 = 0, hmac = 0;
  CK_OBJECT_HANDLE aes256_public = 0, hmac_public = 0;
  std::vector<CK_OBJECT_HANDLE> objects;  // data objects, in creation order
  std::shared_ptr<vtsim::token> card;     // the simulated token, when there is one
  // Ours only: a second token with a session logged in as the user, so that
  // one process can time calls beside a token holding few objects.
  CK_SESSION_HANDLE second_session = 0;
  std::vector<CK_OBJECT_HANDLE> second_objects;

  CK_FUNCTION_LIST& f() { return module->f(); }
  // Creates data objects until `n` exist (on the second token: `second`).
  void ensure_objects(std::size_t n, bool second = false);
  // Card exchanges so far (0 without a simulated token).
  [[nodiscard]] std::uint64_t exchanges() const;

  static std::string object_label(std::size_t i);
};

// This module, linked to the in-process simulator, on a formatted simulated token.
subject make_vantoriaa(const std::string& module_path);
// SoftHSM2 with a token initialised afresh in `dir`.
subject make_softhsm2(const std::string& module_path, const std::filesystem::path& dir);

inline constexpr char so_pin[] = "so-pin-1234";
inline constexpr char user_pin[] = "user-pin-1234";

}  // namespace vt::bench

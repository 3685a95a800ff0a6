// pkcs11_object_finder: the search state of one session (C_FindObjectsInit,
// C_FindObjects, C_FindObjectsFinal) and the library's own look-ups by
// attribute.
//
// The finder keeps no reference to objects or to the token: every step is
// given the token's list and completer, and the cursor is the handle of the
// next object to examine, looked up again on every step because the list may
// have changed in between. The handles examined so far are kept too, so that
// a search whose next object was destroyed goes on with the others.
#pragma once

#include <cstddef>
#include <optional>
#include <unordered_set>
#include <vector>

#include "pkcs11/objects/pkcs11_access.h"
#include "pkcs11/objects/pkcs11_attribute.h"

#include <p11-kit/pkcs11.h>

namespace vt {

class pkcs11_object;
class pkcs11_object_completer;
class pkcs11_object_list;

class pkcs11_object_finder final {
 public:
  static constexpr std::size_t internal_find_limit = 64;

  // Copies the template and restarts the search. CKA_VALUE and CKA_MODULUS
  // entries are compared only after a token object has been completed from
  // the card (an empty one matches anything); an empty template matches
  // every object.
  CK_RV init(const CK_ATTRIBUTE* entries, CK_ULONG n);

  // One C_FindObjects step over `list` with the caller's visibility. Up to
  // `max` handles go to `handles` (a null buffer with max 0 counts and
  // consumes every remaining match). *found = matches this step. Once the
  // list has ended, every step finds 0. Objects destroyed meanwhile are not
  // found; the others still are, each once.
  CK_RV next(const pkcs11_object_list& list, pkcs11_object_completer* completer, pkcs11_access_level level,
             CK_OBJECT_HANDLE* handles, CK_ULONG max, CK_ULONG* found);

  // Up to internal_find_limit handles of matching objects, in list order,
  // every object being a candidate whatever its kind. Without a completer,
  // heavy entries are compared with what is in memory.
  static std::vector<CK_OBJECT_HANDLE> find(const pkcs11_object_list& list, const CK_ATTRIBUTE* entries,
                                            CK_ULONG n, pkcs11_object_completer* completer = nullptr);

 private:
  struct entry {
    pkcs11_attribute attribute;
    bool never_matches;  // a null value pointer the comparison cannot read
  };

  CK_RV step(const pkcs11_object_list& list, pkcs11_object_completer* completer,
             std::optional<pkcs11_access_level> level, CK_OBJECT_HANDLE* handles, CK_ULONG limit,
             CK_ULONG* found);
  [[nodiscard]] bool matches(pkcs11_object& object, pkcs11_object_completer* completer) const;
  static bool entry_matches(const entry& e, const pkcs11_object& object);

  std::vector<entry> light_;
  std::vector<entry> heavy_;
  std::optional<CK_OBJECT_HANDLE> cursor_;
  std::unordered_set<CK_OBJECT_HANDLE> examined_;
  bool started_ = false;
  bool done_ = true;
  bool match_all_ = false;
};

}  // namespace vt

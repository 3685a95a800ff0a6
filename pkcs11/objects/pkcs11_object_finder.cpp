#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "pkcs11/objects/pkcs11_object_finder.h"

#include "pkcs11/objects/pkcs11_attribute_types.h"
#include "pkcs11/objects/pkcs11_authorisation.h"
#include "pkcs11/objects/pkcs11_object.h"
#include "pkcs11/objects/pkcs11_object_completer.h"
#include "pkcs11/objects/pkcs11_object_list.h"
#include "pkcs11/common/pkcs11_vendor.h"

namespace vt {

namespace {

// Entries whose values may live only on the card until completion.
bool is_heavy(CK_ATTRIBUTE_TYPE type) { return type == CKA_VALUE || type == CKA_MODULUS; }

// A template entry for a value a sensitive object keeps to itself.
constexpr auto names_sensitive = [](const auto& e) { return is_sensitive_attribute(e.attribute.type()); };

// A step with a null buffer and no limit counts every remaining match.
constexpr CK_ULONG unlimited = 65535;

}  // namespace

CK_RV pkcs11_object_finder::init(const CK_ATTRIBUTE* entries, CK_ULONG n) {
  if (entries == nullptr && n > 0) return CKR_ARGUMENTS_BAD;
  light_.clear();
  heavy_.clear();
  for (CK_ULONG i = 0; i < n; ++i) {
    const CK_ATTRIBUTE& e = entries[i];
    const bool unreadable = e.pValue == nullptr && (e.ulValueLen > 0 || is_ulong_attribute(e.type));
    (is_heavy(e.type) ? heavy_ : light_).push_back({pkcs11_attribute(e.type, e.pValue, e.ulValueLen), unreadable});
  }
  match_all_ = n == 0;
  cursor_.reset();
  examined_.clear();
  done_ = false;
  started_ = true;
  return CKR_OK;
}

CK_RV pkcs11_object_finder::next(const pkcs11_object_list& list, pkcs11_object_completer* completer,
                                 pkcs11_access_level level, CK_OBJECT_HANDLE* handles, CK_ULONG max,
                                 CK_ULONG* found) {
  const CK_ULONG limit = (handles != nullptr || max != 0) ? max : unlimited;
  return step(list, completer, level, handles, limit, found);
}

std::vector<CK_OBJECT_HANDLE> pkcs11_object_finder::find(const pkcs11_object_list& list,
                                                         const CK_ATTRIBUTE* entries, CK_ULONG n,
                                                         pkcs11_object_completer* completer) {
  pkcs11_object_finder finder;
  if (finder.init(entries, n) != CKR_OK) return {};
  std::array<CK_OBJECT_HANDLE, internal_find_limit> handles{};
  CK_ULONG found = 0;
  finder.step(list, completer, std::nullopt, handles.data(), internal_find_limit, &found);
  return {handles.begin(), handles.begin() + found};
}

CK_RV pkcs11_object_finder::step(const pkcs11_object_list& list, pkcs11_object_completer* completer,
                                 std::optional<pkcs11_access_level> level, CK_OBJECT_HANDLE* handles,
                                 CK_ULONG limit, CK_ULONG* found) {
  if (found == nullptr) return CKR_ARGUMENTS_BAD;
  if (!started_) return CKR_OPERATION_NOT_INITIALIZED;
  *found = 0;
  if (done_) return CKR_OK;

  // Objects are only ever appended, so the cursor's object stands after
  // every object examined. When it has left the list, the walk starts over
  // and passes by what it has examined already.
  auto it = list.begin();
  bool resumed = true;
  if (cursor_) {
    it = list.position_of(*cursor_);
    if (it == list.end()) {
      it = list.begin();
      resumed = false;
    }
  }
  CK_ULONG matched = 0;
  for (; it != list.end() && matched < limit; ++it) {
    pkcs11_object& object = *it;
    if (!resumed && examined_.contains(object.handle())) continue;
    examined_.insert(object.handle());
    if (level && !may_see(*level, object)) continue;
    if (!matches(object, completer)) continue;
    if (handles != nullptr) handles[matched] = object.handle();
    ++matched;
  }
  if (it == list.end()) {
    cursor_.reset();
    done_ = true;
  } else {
    cursor_ = it->handle();
  }
  *found = matched;
  return CKR_OK;
}

bool pkcs11_object_finder::matches(pkcs11_object& object, pkcs11_object_completer* completer) const {
  if (match_all_) return true;
  // A value the object never reveals is not compared either: a search would
  // otherwise tell a guessed key value from a wrong one.
  if (object.is_sensitive() && (std::ranges::any_of(light_, names_sensitive) ||
                                std::ranges::any_of(heavy_, names_sensitive)))
    return false;
  for (const entry& e : light_)
    if (!entry_matches(e, object)) return false;

  const bool needs_card = std::ranges::any_of(heavy_, [](const entry& e) { return e.attribute.length() > 0; });
  if (!needs_card) return true;
  if (completer != nullptr && object.is_token_object() && completer->complete_object(object) != CKR_OK)
    return false;
  for (const entry& e : heavy_)
    if (e.attribute.length() > 0 && !entry_matches(e, object)) return false;
  return true;
}

bool pkcs11_object_finder::entry_matches(const entry& e, const pkcs11_object& object) {
  const CK_ATTRIBUTE_TYPE type = e.attribute.type();
  const pkcs11_attribute* record = object.find_attribute(type);
  // Keys carry no subject until their certificate is known, and only
  // container objects have a container name: such a criterion does not
  // exclude objects without the attribute.
  if (record == nullptr) return type == CKA_SUBJECT || type == CKA_CONTAINER_NAME;
  if (e.never_matches) return false;
  if (is_ulong_attribute(type)) return record->as_ulong() == e.attribute.as_ulong();

  const auto stored = record->bytes();
  const auto wanted = e.attribute.bytes();
  // Texts read from the card may keep their terminating NUL.
  if ((type == CKA_LABEL || type == CKA_APPLICATION) && stored.size() == wanted.size() + 1)
    return stored.back() == 0 && std::ranges::equal(stored.first(wanted.size()), wanted);
  return std::ranges::equal(stored, wanted);
}

}  // namespace vt

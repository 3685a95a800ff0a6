// The small rule language the template checkers are written in: ordered
// tables of tests over the application's template, the first failing test
// giving the result.
#pragma once

#include <span>

#include <p11-kit/pkcs11.h>

#include "pkcs11/objects/pkcs11_access.h"

namespace vt {

class pkcs11_object;

namespace template_rules {

enum class test {
  required,             // entry present, else CKR_TEMPLATE_INCOMPLETE
  forbidden,            // entry present (any value): CKR_TEMPLATE_INCONSISTENT
  not_trusted,          // CKA_TRUSTED true: CKR_TEMPLATE_INCONSISTENT
  unchanged,            // template and source both hold the boolean and differ
  stays_sensitive,      // source CKA_SENSITIVE true, template false
  stays_unextractable,  // source CKA_EXTRACTABLE false, template true
  stays_guarded,        // source CKA_WRAP_WITH_TRUSTED true, template false
};

struct rule {
  test what;
  CK_ATTRIBUTE_TYPE type;
};

constexpr rule required(CK_ATTRIBUTE_TYPE type) { return {test::required, type}; }
constexpr rule forbidden(CK_ATTRIBUTE_TYPE type) { return {test::forbidden, type}; }
constexpr rule unchanged(CK_ATTRIBUTE_TYPE type) { return {test::unchanged, type}; }
constexpr rule not_trusted{test::not_trusted, CKA_TRUSTED};
constexpr rule stays_sensitive{test::stays_sensitive, CKA_SENSITIVE};
constexpr rule stays_unextractable{test::stays_unextractable, CKA_EXTRACTABLE};
constexpr rule stays_guarded{test::stays_guarded, CKA_WRAP_WITH_TRUSTED};

// The rules of one purpose: an EC key's template is held against `ec`, every
// other template against `other`. An empty set accepts any template.
struct rule_set {
  std::span<const rule> ec;
  std::span<const rule> other;
};

constexpr rule_set for_all(std::span<const rule> rules) { return {rules, rules}; }
constexpr rule_set by_key_type(std::span<const rule> ec, std::span<const rule> other) { return {ec, other}; }

// Checks a template: builds the look-up object from it (which takes an object
// handle, as every check does), chooses the EC rules when the template's key
// type is CKK_EC (CKA_KEY_TYPE, else the presence of CKA_EC_PARAMS) and the
// other rules otherwise, and runs them. `source` is the object being copied.
CK_RV check(const CK_ATTRIBUTE* entries, CK_ULONG n, std::span<const rule> ec_rules,
            std::span<const rule> other_rules, const pkcs11_object* source = nullptr);

// Same, with the two tables of a rule set; an empty set passes at once.
inline CK_RV check(const CK_ATTRIBUTE* entries, CK_ULONG n, const rule_set& rules,
                   const pkcs11_object* source = nullptr) {
  if (rules.ec.empty() && rules.other.empty()) return CKR_OK;
  return check(entries, n, rules.ec, rules.other, source);
}

// Only the security officer marks an object trusted: from any other level a
// template that holds CKA_TRUSTED TRUE is inconsistent, whatever the class
// and however the object is made (created, copied, generated, unwrapped,
// derived).
CK_RV check_trust(pkcs11_access_level level, const CK_ATTRIBUTE* entries, CK_ULONG n);

}  // namespace template_rules
}  // namespace vt

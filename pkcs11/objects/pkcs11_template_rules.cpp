/*
 * Evaluates rule tables against a template. check builds a look-up object from the raw entries and
 * picks the EC or the other table; run then walks that table in order and returns the first
 * failing rule's code. check_trust is a separate pass over the raw entries that refuses a true
 * CKA_TRUSTED below the security officer level.
 */
#include <span>

#include "pkcs11/objects/pkcs11_template_rules.h"

#include "pkcs11/objects/pkcs11_attribute_types.h"
#include "pkcs11/objects/pkcs11_object.h"
#include "pkcs11/objects/pkcs11_object_builder.h"

namespace vt::template_rules {

namespace {

bool is_ec(const pkcs11_object& tmpl) {
  // An explicit key type wins: CKK_RSA given together with CKA_EC_PARAMS still selects the non-EC
  // table.
  if (const auto* key_type = tmpl.find_attribute(CKA_KEY_TYPE)) return key_type->as_ulong() == CKK_EC;
  return tmpl.has_attribute(CKA_EC_PARAMS);
}

// The first failing rule's result; source tests pass without a source.
CK_RV run(std::span<const rule> rules, const pkcs11_object& tmpl, const pkcs11_object* source) {
  for (const rule& r : rules) {
    switch (r.what) {
      case test::required:
        if (!tmpl.has_attribute(r.type)) return CKR_TEMPLATE_INCOMPLETE;
        break;
      case test::forbidden:
        if (tmpl.has_attribute(r.type)) return CKR_TEMPLATE_INCONSISTENT;
        break;
      case test::not_trusted:
        if (tmpl.is_true(CKA_TRUSTED)) return CKR_TEMPLATE_INCONSISTENT;
        break;
      case test::unchanged: {
        if (source == nullptr) break;
        const auto wanted = tmpl.flag(r.type);
        const auto held = source->flag(r.type);
        // Only a conflict between two present values fails; a template or source lacking the
        // boolean passes.
        if (wanted && held && *wanted != *held) return CKR_TEMPLATE_INCONSISTENT;
        break;
      }
      case test::stays_sensitive:
        // The template must set CKA_SENSITIVE false explicitly to fail; leaving it out passes.
        if (source != nullptr && source->is_true(CKA_SENSITIVE) && tmpl.flag(CKA_SENSITIVE) == false)
          return CKR_TEMPLATE_INCONSISTENT;
        break;
      case test::stays_unextractable:
        if (source != nullptr && source->flag(CKA_EXTRACTABLE) == false && tmpl.is_true(CKA_EXTRACTABLE))
          return CKR_TEMPLATE_INCONSISTENT;
        break;
      case test::stays_guarded:
        if (source != nullptr && source->is_true(CKA_WRAP_WITH_TRUSTED) && tmpl.flag(CKA_WRAP_WITH_TRUSTED) == false)
          return CKR_TEMPLATE_INCONSISTENT;
        break;
    }
  }
  return CKR_OK;
}

}  // namespace

CK_RV check(const CK_ATTRIBUTE* entries, CK_ULONG n, std::span<const rule> ec_rules,
            std::span<const rule> other_rules, const pkcs11_object* source) {
  auto tmpl = build_template_object(entries, n);
  // A template that yields no object gives CKR_ARGUMENTS_BAD before any rule runs.
  if (!tmpl) return CKR_ARGUMENTS_BAD;
  return run(is_ec(*tmpl) ? ec_rules : other_rules, *tmpl, source);
}

CK_RV check_trust(pkcs11_access_level level, const CK_ATTRIBUTE* entries, CK_ULONG n) {
  // The security officer's level, and a null template, pass without looking at the entries.
  if (level == pkcs11_access_level::rw_so || entries == nullptr) return CKR_OK;
  for (CK_ULONG i = 0; i < n; ++i)
    if (entries[i].type == CKA_TRUSTED && template_entry_true(entries[i])) return CKR_TEMPLATE_INCONSISTENT;
  return CKR_OK;
}

}  // namespace vt::template_rules

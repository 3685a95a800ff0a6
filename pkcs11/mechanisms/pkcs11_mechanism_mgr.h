// pkcs11_mechanism_mgr: a token's copy of the mechanism table
// (pkcs11_mechanism_table.h), in the order C_GetMechanismList reports it,
// answering the list and info queries. The context factory reads the same
// table, so what is listed is what the operations accept.
#pragma once

#include <cstddef>

#include "pkcs11/mechanisms/pkcs11_mechanism.h"
#include "pkcs11/common/pkcs11_node_list.h"

#include <p11-kit/pkcs11.h>

namespace vt {

class pkcs11_mechanism_mgr {
 public:
  // Number of entries after fill().
  static constexpr std::size_t table_size = 55;

  pkcs11_mechanism_mgr() = default;
  pkcs11_mechanism_mgr(const pkcs11_mechanism_mgr&) = delete;
  pkcs11_mechanism_mgr& operator=(const pkcs11_mechanism_mgr&) = delete;

  // Appends the table's rows in order (once, from the token's construction).
  CK_RV fill();

  // C_GetMechanismList: a null list asks for the count; a list shorter than
  // the table gets CKR_BUFFER_TOO_SMALL with the count and nothing written.
  CK_RV get_mechanism_list(CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR ulCount) const;
  // C_GetMechanismInfo from the first entry of that type, else CKR_MECHANISM_INVALID.
  CK_RV get_mechanism_info(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO& info) const;

  [[nodiscard]] std::size_t size() const { return entries_.size(); }

 private:
  pkcs11_node_list<pkcs11_mechanism> entries_;
};

}  // namespace vt

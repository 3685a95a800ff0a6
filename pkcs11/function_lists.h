// The static function tables handed out by C_GetFunctionList and
// M_GetExtFunctionList.
#pragma once

#include "pkcs11/pkcs11_ext.h"

namespace vt {

extern CK_FUNCTION_LIST function_list;
extern M_FUNCTION_LIST ext_function_list;

}  // namespace vt

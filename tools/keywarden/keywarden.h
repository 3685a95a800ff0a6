/* KeyWarden: the token-manager library token_init imports. It loads a
   PKCS#11 module by file name, finds the tokens attached, opens sessions on
   them and formats a token through the module's M_FormatToken.

   Every function returns a 32-bit status, 0 on success. A non-zero status is
   either one of the KW_ERR_ codes below or the CK_RV of the module call that
   failed. The functions are not meant to be called from several threads at
   once; they take turns if they are. */
#ifndef VT_KEYWARDEN_H
#define VT_KEYWARDEN_H

#include <stdint.h>

#if defined(_WIN32)
#define KW_CALL __stdcall
#if defined(VT_KEYWARDEN_BUILD)
#define KW_API __declspec(dllexport)
#else
#define KW_API __declspec(dllimport)
#endif
#else
#define KW_CALL
#define KW_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t kw_status;

#define KW_OK 0u
#define KW_ERR_ARGUMENTS 0x4B570001u           /* a null pointer, or malformed policy bytes */
#define KW_ERR_NOT_INITIALIZED 0x4B570002u     /* no module loaded */
#define KW_ERR_ALREADY_INITIALIZED 0x4B570003u /* init_pkcs11 twice without uninit_pkcs11 */
#define KW_ERR_LOAD_FAILED 0x4B570004u         /* the module file cannot be loaded */
#define KW_ERR_NO_FUNCTION_LIST 0x4B570005u    /* no C_GetFunctionList / M_GetExtFunctionList, or no table */
#define KW_ERR_NO_SUCH_TOKEN 0x4B570006u       /* index or handle not from the last token_find */
#define KW_ERR_NOT_CONNECTED 0x4B570007u       /* token_format on a token without token_connect */
#define KW_ERR_POLICY 0x4B570008u              /* a PIN outside the lengths of the policy bytes */
#define KW_ERR_TABLE_TOO_SMALL 0x4B570009u     /* more tokens than the table holds */
#define KW_ERR_INTERNAL 0x4B57000Au            /* out of memory or another unexpected failure */

/* A token handle: the PKCS#11 slot ID of a present token. */
typedef uint32_t kw_token_handle;

#define KW_TEXT_FIELD 32

/* The format parameters of token_format, 166 bytes. Text fields are
   zero-padded; a PIN fills its field whole only when it is 32 characters
   long. Policy bytes: 0 user PIN retry limit, 1 SO PIN retry limit (each 1 to
   15), 2 and 3 minimum and maximum SO PIN length, 4 and 5 minimum and maximum
   user PIN length (minimum <= maximum <= 32). */
typedef struct kw_format_params {
  uint8_t label[KW_TEXT_FIELD];
  uint8_t manufacturer[KW_TEXT_FIELD];
  uint8_t model[KW_TEXT_FIELD];
  uint8_t so_pin[KW_TEXT_FIELD];
  uint8_t user_pin[KW_TEXT_FIELD];
  uint8_t policy[6];
} kw_format_params;

/* Loads the PKCS#11 module `library` (a file name or path, as the platform's
   loader resolves it), takes both function tables and initialises it. */
KW_API kw_status KW_CALL init_pkcs11(const char* library);

/* Lists the present tokens into `handles`. On entry *count is the table's
   capacity; on success it is the number of valid entries (0 when no token is
   attached). Closes the sessions of the previous search. */
KW_API kw_status KW_CALL token_find(kw_token_handle* handles, uint32_t* count);

/* Opens a read-write session on the token at `index` of the last search; it
   stays open until the next token_find or uninit_pkcs11. */
KW_API kw_status KW_CALL token_connect(uint32_t index);

/* Formats the connected token `handle` with `params`. The PINs are checked
   against the policy bytes before anything is sent to the token. */
KW_API kw_status KW_CALL token_format(kw_token_handle handle, const kw_format_params* params);

/* Closes the sessions, finalises the module (when init_pkcs11 initialised
   it) and unloads it. */
KW_API kw_status KW_CALL uninit_pkcs11(void);

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(kw_format_params) == 166, "the format parameters are 166 bytes");
#endif

#endif

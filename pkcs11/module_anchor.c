/* The module's code lives in the vt_pkcs11 archive, linked whole; a shared
   library target needs at least one source of its own. */
typedef int vt_module_anchor;

# Third-party dependencies. On Linux they come from Debian's packages; the
# Windows cross-build points MBEDTLS_ROOT at its own cross-compiled mbed TLS.
find_path(P11KIT_INCLUDE_DIR p11-kit/pkcs11.h PATH_SUFFIXES p11-kit-1 REQUIRED)
add_library(vt_pkcs11_header INTERFACE)
target_include_directories(vt_pkcs11_header SYSTEM INTERFACE ${P11KIT_INCLUDE_DIR})

set(MBEDTLS_ROOT "" CACHE PATH "Prefix of an mbed TLS installation (cross builds)")
if(MBEDTLS_ROOT)
  set(_mbed_hints HINTS ${MBEDTLS_ROOT}/include ${MBEDTLS_ROOT}/lib NO_DEFAULT_PATH)
endif()
find_path(MBEDTLS_INCLUDE_DIR mbedtls/version.h ${_mbed_hints} REQUIRED)
find_library(MBEDCRYPTO_LIB mbedcrypto ${_mbed_hints} REQUIRED)
find_library(MBEDX509_LIB mbedx509 ${_mbed_hints} REQUIRED)
add_library(vt_mbedtls INTERFACE)
target_include_directories(vt_mbedtls SYSTEM INTERFACE ${MBEDTLS_INCLUDE_DIR})
target_link_libraries(vt_mbedtls INTERFACE ${MBEDX509_LIB} ${MBEDCRYPTO_LIB})
if(EXISTS ${MBEDTLS_INCLUDE_DIR}/mbedtls/vt_user_config.h)
  # The cross-built library's own option file (scripts/build-windows.sh):
  # code that includes its headers must see the options it was built with.
  target_compile_definitions(vt_mbedtls INTERFACE MBEDTLS_USER_CONFIG_FILE="mbedtls/vt_user_config.h")
endif()
if(WIN32)
  target_link_libraries(vt_mbedtls INTERFACE bcrypt)
endif()

# The PC/SC API: headers for every layer that speaks it; the library that
# implements it is chosen by the final binary (pcsc-lite, winscard, or the
# simulator's in-process front end).
add_library(vt_pcsc_api INTERFACE)
if(WIN32)
  set(VT_PCSC_LIBS winscard)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(PCSCLITE REQUIRED libpcsclite)
  target_include_directories(vt_pcsc_api SYSTEM INTERFACE ${PCSCLITE_INCLUDE_DIRS})
  set(VT_PCSC_LIBS ${PCSCLITE_LINK_LIBRARIES})
endif()

find_package(Threads REQUIRED)

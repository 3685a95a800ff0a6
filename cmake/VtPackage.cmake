# `make package`: Debian packages from the install components
# (cmake/VtInstall.cmake), each depending on what its files need at run time
# (dpkg-shlibdeps) and on the services they talk to:
#   vantoriaa-pkcs11       the module, its p11-kit module file, the card checker; pcscd
#   vantoriaa-token-init   the operator's tool with KeyWarden and its settings (wxWidgets)
#   vantoriaa-simulator    virtual tokens behind a private pcscd, and the in-process module
# A server takes vantoriaa-pkcs11 alone and pulls in no toolkit.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantoriaa)
set(CPACK_PACKAGE_VENDOR "Talvern Technology")
set(CPACK_PACKAGE_CONTACT "Vantoriaa developers <vantoriaa@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL module token_init simulator)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_COMPONENT_MODULE_DESCRIPTION "PKCS#11 module for KorvexCryptoFIPS (zCOS) USB tokens
 vantoriaa_pkcs11 lets browsers, mail clients, OpenSSL, GnuTLS, NSS, OpenSSH
 and every p11-kit application use the token's keys and certificates. p11-kit
 finds it through /usr/share/p11-kit/modules/vantoriaa.module.")
set(CPACK_DEBIAN_MODULE_PACKAGE_NAME vantoriaa-pkcs11)
set(CPACK_DEBIAN_MODULE_PACKAGE_DEPENDS "pcscd")

set(CPACK_COMPONENT_TOKEN_INIT_DESCRIPTION "operator's tool that formats KorvexCryptoFIPS tokens
 token_init formats the first attached token after the operator types the
 access password; token_init_settings changes its settings file
 /etc/vantoriaa/token_init.conf.")
set(CPACK_COMPONENT_TOKEN_INIT_DEPENDS module)
set(CPACK_DEBIAN_TOKEN_INIT_PACKAGE_NAME vantoriaa-token-init)
configure_file(${PROJECT_SOURCE_DIR}/config/token_init.conffiles ${CMAKE_BINARY_DIR}/packaging/token_init/conffiles COPYONLY)
set(CPACK_DEBIAN_TOKEN_INIT_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/token_init/conffiles)

set(CPACK_COMPONENT_SIMULATOR_DESCRIPTION "virtual KorvexCryptoFIPS tokens for testing applications
 vtsim-pcscd starts a private pcscd with simulated tokens whose state lives in
 a directory of your choice; libvantoriaa_pkcs11_sim.so is the PKCS#11 module
 over in-process simulated tokens (VTSIM_TOKEN_DIR), needing no pcscd and no
 root.")
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME vantoriaa-simulator)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_DEPENDS "pcscd, vsmartcard-vpcd")
# The in-process module's own PC/SC library is private to the package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_BINARY_DIR}/lib")

include(CPack)

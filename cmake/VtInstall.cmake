# Where an installation puts everything, in three components that the
# packages follow (cmake/VtPackage.cmake):
#   module     the PKCS#11 module in the platform's PKCS#11 directory, its
#              p11-kit module file, and the card checker when it is built
#   token_init token_init, token_init_settings, KeyWarden and the settings file
#   simulator  the bridge, vtsim-pcscd, vtsim_readers, and the module linked
#              against the simulator's in-process PC/SC front end
# With the prefix /usr (the presets' default) the module lands in
# /usr/lib/<multiarch>/pkcs11 and its module file in /usr/share/p11-kit/modules,
# where p11-kit looks without further configuration.
include(GNUInstallDirs)

# cpack and `make install` install what has been built; the Makefile's
# targets build first. Without this every package run re-checks the whole
# tree first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(VT_PKCS11_DIR "${CMAKE_INSTALL_LIBDIR}/pkcs11")
set(VT_PRIVATE_LIB_DIR "${CMAKE_INSTALL_LIBDIR}/vantoriaa")
# token_init reads its settings from /etc/vantoriaa whatever the prefix.
set(VT_SETTINGS_DIR "/etc/vantoriaa")
set(VT_MODULE_INSTALL_PATH "${CMAKE_INSTALL_FULL_LIBDIR}/pkcs11/libvantoriaa_pkcs11.so")

install(TARGETS vantoriaa_pkcs11 LIBRARY DESTINATION ${VT_PKCS11_DIR} COMPONENT module)
configure_file(${PROJECT_SOURCE_DIR}/config/vantoriaa.module.in ${CMAKE_BINARY_DIR}/generated/vantoriaa.module @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/generated/vantoriaa.module
  DESTINATION ${CMAKE_INSTALL_DATADIR}/p11-kit/modules COMPONENT module)
if(TARGET vt_card_check)
  install(TARGETS vt_card_check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT module)
endif()

if(TARGET token_init)
  # KeyWarden loads the module by its file name: from its own folder first,
  # then through its run path, which names the PKCS#11 directory.
  set_target_properties(keywarden PROPERTIES
    INSTALL_RPATH "$ORIGIN;${CMAKE_INSTALL_FULL_LIBDIR}/pkcs11")
  set_target_properties(token_init PROPERTIES INSTALL_RPATH "${CMAKE_INSTALL_FULL_LIBDIR}/vantoriaa")
  install(TARGETS token_init token_init_settings RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT token_init)
  install(TARGETS keywarden LIBRARY DESTINATION ${VT_PRIVATE_LIB_DIR} COMPONENT token_init)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/token_init/token_init.conf DESTINATION ${VT_SETTINGS_DIR}
    PERMISSIONS OWNER_READ OWNER_WRITE COMPONENT token_init)
endif()

if(TARGET vantoriaa_pkcs11_sim)
  set_target_properties(vantoriaa_pkcs11_sim PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS vantoriaa_pkcs11_sim vtsim_pcsc LIBRARY DESTINATION ${VT_PRIVATE_LIB_DIR} COMPONENT simulator)
  install(TARGETS vtsim_bridge vtsim_readers RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT simulator)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/simulator/tools/vtsim-pcscd DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT simulator)
endif()

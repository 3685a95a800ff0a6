if(CMAKE_CROSSCOMPILING)
  # Cross-built from Debian's GoogleTest source (libgtest-dev ships it), in
  # this build tree; its headers count as system headers, as installed ones do.
  set(VT_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree for cross builds")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${VT_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest SYSTEM EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# OpenSSL's libcrypto gives independent answers in some tests. Debian has none
# for mingw: a program that links it is not built for Windows.
if(WIN32)
  find_package(OpenSSL QUIET)
else()
  find_package(OpenSSL REQUIRED)
endif()

# The independent reference of the card-key and mechanism tests
# (tests/support/crypto_reference.h): OpenSSL, or on Windows mbed TLS behind
# the same functions.
add_library(vt_crypto_reference INTERFACE)
if(WIN32)
  target_link_libraries(vt_crypto_reference INTERFACE vt_mbedtls)
  target_compile_definitions(vt_crypto_reference INTERFACE VT_REFERENCE_MBEDTLS)
else()
  target_link_libraries(vt_crypto_reference INTERFACE OpenSSL::Crypto)
endif()

# Every test program, so that a build can make only what its tests run
# (`cmake --build ... --target vt_tests`).
add_custom_target(vt_tests)

# The path under which a test finds a module or program it loads: on Windows
# the file name alone, as everything lies beside the test programs (and is
# looked for there first).
function(vt_target_path var target)
  if(WIN32)
    set(${var} "$<TARGET_FILE_NAME:${target}>" PARENT_SCOPE)
  else()
    set(${var} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
  endif()
endfunction()

# The test programs the Windows build makes and runs under Wine: the
# platform's Windows side, the device and command layers over the simulator's
# winscard.dll, the module through its slot and slot-event calls, and
# KeyWarden loading it by name. (token_init's window has a test of its own
# under Wine: tests/gui/token_init.)
set(VT_WINDOWS_TESTS
  unit_platform device_unit cardos_unit cardos_card device_events_card
  api_slots api_slot_events api_dll_load api_keywarden)
# The mechanisms, engines, objects, card records and stores, card keys, and
# the module's objects and mechanisms over simulated tokens, the hostile-card
# sweep among them: where CK_ULONG is 32 bits and the parameter structures
# are packed.
list(APPEND VT_WINDOWS_TESTS
  mechanisms_unit_tests op_buffer_wipe_tests engines_test objects_unit_tests storage_unit
  cardkeys_card storage_card objstore_card
  api_cardkeys api_mechanisms api_objects api_hostile_card)

# vt_add_test(<name> LABEL <unit|card|api|interop|gui> [POSIX] SOURCES ...
#             [POSIX_SOURCES ...] [LIBS ...] [TIMEOUT s] [ONE_PROCESS])
# One GoogleTest executable whose cases ctest lists one by one, labelled by
# layer; TIMEOUT without a value keeps the default. ONE_PROCESS makes the
# whole executable one ctest test, for cases that share an expensive set-up
# (SetUpTestSuite) which separate processes would each repeat.
# POSIX marks a program that needs what only POSIX systems have (fork,
# signals, System V memory, pcscd, Xvfb): it gets the label `posix` and is
# neither built nor run on Windows; POSIX_SOURCES are the files of such cases
# in a program that also runs on Windows. On Windows only the programs named
# in VT_WINDOWS_TESTS are built and run, each as one ctest test. A program
# that links OpenSSL::Crypto where there is none is not even declared:
# callers check if(TARGET <name>) before adding to it.
function(vt_add_test name)
  cmake_parse_arguments(T "POSIX;ONE_PROCESS" "LABEL;TIMEOUT" "SOURCES;POSIX_SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(NOT T_LABEL MATCHES "^(unit|card|api|interop|gui)$")
    message(FATAL_ERROR "vt_add_test(${name}): LABEL must be unit, card, api, interop or gui")
  endif()
  set(_vt_labels ${T_LABEL})
  set(_vt_run ON)
  if(T_POSIX OR T_LABEL MATCHES "^(interop|gui)$")
    list(APPEND _vt_labels posix)
    if(WIN32)
      set(_vt_run OFF)
    endif()
  endif()
  if(WIN32 AND NOT name IN_LIST VT_WINDOWS_TESTS)
    set(_vt_run OFF)
  endif()
  if("OpenSSL::Crypto" IN_LIST T_LIBS AND NOT TARGET OpenSSL::Crypto)
    return()
  endif()
  if(NOT WIN32)
    list(APPEND T_SOURCES ${T_POSIX_SOURCES})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # A test that does not pick the simulator's front end gets the system's
  # PC/SC library: a member of a layer archive can be pulled in for a shared
  # template instance alone and bring the device layer's references with it.
  set(_vt_system_pcsc OFF)
  if(NOT "vtsim_pcsc" IN_LIST T_LIBS)
    list(APPEND T_LIBS ${VT_PCSC_LIBS})
    set(_vt_system_pcsc ON)
  endif()
  add_executable(${name} ${T_SOURCES})
  if(NOT _vt_run)
    # Declared, so that the area's own settings for it still apply, but
    # neither built nor run.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    target_link_libraries(${name} PRIVATE vt_warnings GTest::gtest GTest::gtest_main ${T_LIBS})
    return()
  endif()
  if(_vt_system_pcsc)
    # The layer archives come after the PC/SC library on the link line; a
    # linker working --as-needed would drop it before they ask for it.
    target_link_options(${name} PRIVATE LINKER:--no-as-needed)
  endif()
  target_link_libraries(${name} PRIVATE vt_warnings GTest::gtest GTest::gtest_main ${T_LIBS})
  if(WIN32 AND "vtsim_pcsc" IN_LIST T_LIBS)
    # The device layer, which the listed libraries may bring along, would
    # come after the simulator's import library: both are named once more,
    # in their order.
    target_link_libraries(${name} PRIVATE vt_device $<TARGET_LINKER_FILE:vtsim_pcsc>)
  endif()
  add_dependencies(vt_tests ${name})
  if(VT_SANITIZE)
    # Counts a run whose leak check crashed in LeakSanitizer's own tracer by
    # what the program reported (scripts/asan-run.sh).
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/asan-run.sh)
  endif()
  if(CMAKE_CROSSCOMPILING)
    # One ctest test per program: every start of a program under the emulator
    # (Wine) costs about a second. Its cases' results go to an XML file each,
    # which scripts/test-windows.sh counts. (Run in that folder: a Windows
    # program takes /build/... for a relative path.)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-results)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 --gtest_output=xml:${name}.xml
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/test-results)
    set_tests_properties(${name} PROPERTIES LABELS "${_vt_labels}" TIMEOUT 300 ${T_PROPERTIES})
  elseif(T_ONE_PROCESS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${_vt_labels}" TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES})
  else()
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES})
    list(LENGTH _vt_labels _vt_label_count)
    if(_vt_label_count GREATER 1)
      # A list does not survive gtest_discover_tests' PROPERTIES: the cases get
      # all their labels from a script ctest reads after the one that lists them.
      set(_vt_label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
      file(WRITE ${_vt_label_script}
        "if(DEFINED ${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${_vt_labels}\")\nendif()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_vt_label_script})
    endif()
  endif()
endfunction()

# vt_add_interop_test(<name> SOURCES ... [LIBS ...] [TIMEOUT s] [ONE_PROCESS])
# An interop test: real clients through a private pcscd with bridged tokens
# (tests/support/interop_support.h). It holds the machine's pcscd for its run.
function(vt_add_interop_test name)
  cmake_parse_arguments(T "ONE_PROCESS" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  set(_vt_one)
  if(T_ONE_PROCESS)
    set(_vt_one ONE_PROCESS)
  endif()
  vt_add_test(${name} LABEL interop SOURCES ${T_SOURCES} LIBS ${T_LIBS} TIMEOUT ${T_TIMEOUT} ${_vt_one}
    PROPERTIES RESOURCE_LOCK pcscd)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    VT_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VT_BUILD_DIR="${CMAKE_BINARY_DIR}"
    VT_MODULE="$<TARGET_FILE:vantoriaa_pkcs11>")
  add_dependencies(${name} vtsim_bridge vtsim_readers vantoriaa_pkcs11)
endfunction()

# vt_add_sim_api_test(<name> MODULE <module target> SOURCES ... [POSIX_SOURCES ...] [LIBS ...] [TIMEOUT s])
# An api test: the module target, linked against the simulator's in-process
# PC/SC front end, loaded with dlopen as VT_SIM_MODULE over simulated tokens
# (tests/api/slots/sim_fixture.h). On Windows the module and the simulator's
# winscard.dll lie beside the program.
function(vt_add_sim_api_test name)
  cmake_parse_arguments(T "" "MODULE;TIMEOUT" "SOURCES;POSIX_SOURCES;LIBS" ${ARGN})
  vt_add_test(${name} LABEL api
    SOURCES ${PROJECT_SOURCE_DIR}/tests/api/slots/sim_environment.cpp ${T_SOURCES}
    POSIX_SOURCES ${T_POSIX_SOURCES}
    LIBS vtsim_pcsc ${T_LIBS} vt_pkcs11_header ${CMAKE_DL_LIBS}
    TIMEOUT ${T_TIMEOUT})
  if(NOT TARGET ${name})
    return()
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  vt_target_path(_vt_module ${T_MODULE})
  target_compile_definitions(${name} PRIVATE VT_SIM_MODULE="${_vt_module}")
  add_dependencies(${name} ${T_MODULE})
endfunction()

# vt_add_gui_test(<name> SOURCES ... [LIBS ...] [TIMEOUT s])
# A gui test: token_init in a real window on a private Xvfb display, driven
# with xdotool, over the real pcscd with bridged tokens
# (tests/support/interop_support.h). It holds the machine's pcscd for its run.
function(vt_add_gui_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  vt_add_test(${name} LABEL gui SOURCES ${T_SOURCES} LIBS ${T_LIBS} TIMEOUT ${T_TIMEOUT}
    PROPERTIES RESOURCE_LOCK pcscd)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    VT_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VT_BUILD_DIR="${CMAKE_BINARY_DIR}"
    VT_MODULE="$<TARGET_FILE:vantoriaa_pkcs11>" VT_TOKEN_INIT="$<TARGET_FILE:token_init>")
  add_dependencies(${name} vtsim_bridge vtsim_readers vantoriaa_pkcs11 keywarden token_init)
endfunction()

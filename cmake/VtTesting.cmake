find_package(GTest REQUIRED)
include(GoogleTest)

# Every test program, so that a build can make only what its tests run
# (`cmake --build ... --target vt_tests`).
add_custom_target(vt_tests)

# vt_add_test(<name> LABEL <unit|card|api|interop|gui> SOURCES ... [LIBS ...] [TIMEOUT s] [ONE_PROCESS])
# One GoogleTest executable whose cases ctest lists one by one, labelled by
# layer; TIMEOUT without a value keeps the default. ONE_PROCESS makes the
# whole executable one ctest test, for cases that share an expensive set-up
# (SetUpTestSuite) which separate processes would each repeat.
function(vt_add_test name)
  cmake_parse_arguments(T "ONE_PROCESS" "LABEL;TIMEOUT" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(NOT T_LABEL MATCHES "^(unit|card|api|interop|gui)$")
    message(FATAL_ERROR "vt_add_test(${name}): LABEL must be unit, card, api, interop or gui")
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
  if(_vt_system_pcsc)
    # The layer archives come after the PC/SC library on the link line; a
    # linker working --as-needed would drop it before they ask for it.
    target_link_options(${name} PRIVATE LINKER:--no-as-needed)
  endif()
  target_link_libraries(${name} PRIVATE vt_warnings GTest::gtest GTest::gtest_main ${T_LIBS})
  add_dependencies(vt_tests ${name})
  if(T_ONE_PROCESS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES})
  else()
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES})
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
  add_dependencies(${name} vtsim_bridge vantoriaa_pkcs11)
endfunction()

# vt_add_sim_api_test(<name> MODULE <module target> SOURCES ... [LIBS ...] [TIMEOUT s])
# An api test: the module target, linked against the simulator's in-process
# PC/SC front end, loaded with dlopen as VT_SIM_MODULE over simulated tokens
# (tests/api/slots/sim_fixture.h).
function(vt_add_sim_api_test name)
  cmake_parse_arguments(T "" "MODULE;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  vt_add_test(${name} LABEL api
    SOURCES ${PROJECT_SOURCE_DIR}/tests/api/slots/sim_environment.cpp ${T_SOURCES}
    LIBS vtsim_pcsc ${T_LIBS} vt_pkcs11_header ${CMAKE_DL_LIBS}
    TIMEOUT ${T_TIMEOUT})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE VT_SIM_MODULE="$<TARGET_FILE:${T_MODULE}>")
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
  add_dependencies(${name} vtsim_bridge vantoriaa_pkcs11 keywarden token_init)
endfunction()

# Warnings are errors in our own code; third-party headers come in as SYSTEM.
add_library(vt_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(vt_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wformat=2 -Wimplicit-fallthrough -Werror
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>)
endif()

# vt_layer_library(<name> <sources...>): a static library for one module layer.
# A layer that has no sources yet still yields a (empty) library.
function(vt_layer_library name)
  set(srcs ${ARGN})
  if(NOT srcs)
    set(srcs ${CMAKE_BINARY_DIR}/generated/vt_empty_${name}.cpp)
    file(WRITE ${srcs} "// ${name} has no sources yet\n")
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PRIVATE vt_warnings)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT WIN32)
    # GCC's "unique" symbols (the standard library's inline statics) would
    # make the dynamic loader keep the module loaded for good: dlclose is to
    # unload it.
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-gnu-unique>)
  endif()
endfunction()

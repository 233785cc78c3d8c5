# Shared build helpers. Every module is one static library named velmor_<name>.

set(VELMOR_ROOT "${CMAKE_CURRENT_LIST_DIR}/..")

function(velmor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                         -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual -Wconversion
                         -Wsign-conversion -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -Wno-builtin-macro-redefined)
  endif()
  if(VELMOR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# velmor_add_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
function(velmor_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(velmor_${name} STATIC ${ARG_SOURCES})
  target_include_directories(velmor_${name} PUBLIC "${VELMOR_ROOT}" "${CMAKE_BINARY_DIR}/generated")
  target_link_libraries(velmor_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  velmor_warnings(velmor_${name})
endfunction()

# velmor_add_test(<name> SOURCES ... [DEPS ...] [ARGS ...] [LABELS ...])
# One GoogleTest program; each case becomes its own CTest test. Under wine the
# whole program is one CTest test: a wine start per case would be too slow.
function(velmor_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;ARGS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${VELMOR_ROOT}" "${CMAKE_BINARY_DIR}/generated")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  velmor_warnings(${name})
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name} ${ARG_ARGS})
    set_tests_properties(${name} PROPERTIES LABELS "unit;${ARG_LABELS}" ENVIRONMENT "VELMOR_SOURCE_DIR=${VELMOR_ROOT}"
                                            FIXTURES_REQUIRED wine ${ARG_PROPERTIES})
    return()
  endif()
  gtest_discover_tests(${name} EXTRA_ARGS ${ARG_ARGS} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "unit;${ARG_LABELS}" ENVIRONMENT "VELMOR_SOURCE_DIR=${VELMOR_ROOT}" ${ARG_PROPERTIES})
endfunction()

# velmor_add_bench(<name> SOURCES ... [DEPS ...])
function(velmor_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${VELMOR_ROOT}" "${CMAKE_BINARY_DIR}/generated")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  velmor_warnings(${name})
endfunction()

# velmor_add_fuzzer(<name> SOURCES ... [DEPS ...]); only in the clang fuzz build.
function(velmor_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${VELMOR_ROOT}" "${CMAKE_BINARY_DIR}/generated")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  velmor_warnings(${name})
  add_dependencies(fuzz_all ${name})
endfunction()

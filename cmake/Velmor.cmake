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

# A library's or test program's sources are built as one translation unit:
# most include nlohmann-json and fmt (and the tests GoogleTest), and each
# source instantiated and compiled their templates again (the framework
# library took 104 CPU-seconds as 13 units, 34 as one; the window-state tests
# 78 as 8 units, 23 as one). A source another target compiles again on its
# own is marked SKIP_UNITY_BUILD_INCLUSION. The presets turn it on.
option(VELMOR_UNITY "Build each library's and test program's sources as one translation unit" OFF)

# A lone source gains nothing. In one unit GCC judges the sources' own
# unnamed-namespace types as a header's, which they are not.
function(velmor_unity target)
  list(LENGTH ARGN count)
  if(VELMOR_UNITY AND count GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# velmor_add_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [NO_UNITY])
# NO_UNITY: sources that share names in their unnamed namespaces.
function(velmor_add_library name)
  cmake_parse_arguments(ARG "NO_UNITY" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(velmor_${name} STATIC ${ARG_SOURCES})
  target_include_directories(velmor_${name} PUBLIC "${VELMOR_ROOT}" "${CMAKE_BINARY_DIR}/generated")
  target_link_libraries(velmor_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  velmor_warnings(velmor_${name})
  if(NOT ARG_NO_UNITY)
    velmor_unity(velmor_${name} ${ARG_SOURCES})
  endif()
endfunction()

# A process per case costs more than most cases (a sanitizer or wine start, and
# CTest's own bookkeeping over thousands of entries), so each test program is
# one CTest test and reports its cases in GTEST_OUTPUT. OFF registers each case
# on its own, to run one in isolation (not under wine).
option(VELMOR_TEST_PER_PROGRAM "One CTest test per test program instead of one per case" ON)

# velmor_add_test(<name> SOURCES ... [DEPS ...] [ARGS ...] [LABELS ...])
function(velmor_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;ARGS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${VELMOR_ROOT}" "${CMAKE_BINARY_DIR}/generated")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  velmor_warnings(${name})
  velmor_unity(${name} ${ARG_SOURCES})
  # A test program's own code is built unoptimised: its speed does not matter,
  # and GoogleTest's templates at -O2 double the build. The code under test is
  # in the libraries, built with the preset's flags. mingw-w64's static
  # libstdc++ holds std::type_info::operator== out of line, which unoptimised
  # C++23 code defines again: -O1 there.
  if(MINGW)
    target_compile_options(${name} PRIVATE -O1)
  else()
    target_compile_options(${name} PRIVATE -O0)
  endif()
  if(CMAKE_CROSSCOMPILING OR VELMOR_TEST_PER_PROGRAM)
    add_test(NAME ${name} COMMAND ${name} ${ARG_ARGS})
    set_tests_properties(${name} PROPERTIES LABELS "unit;${ARG_LABELS}" ENVIRONMENT "VELMOR_SOURCE_DIR=${VELMOR_ROOT}"
                                            ${ARG_PROPERTIES})
    if(CMAKE_CROSSCOMPILING)
      set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine)
    endif()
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

# velmor_embed_scripts(<out_var> HEADER <header> NAMESPACE <ns> SCRIPTS <file>:<function>... [START_URL <url>])
# Compiles .js files of the current source folder in as text: each <file>.js
# becomes a source whose <function>() (declared in <header>) returns it.
function(velmor_embed_scripts out_var)
  cmake_parse_arguments(ARG "" "HEADER;NAMESPACE;START_URL" "SCRIPTS" ${ARGN})
  set(extra)
  if(DEFINED ARG_START_URL)
    set(extra "-DSTART_URL=${ARG_START_URL}")
  endif()
  set(generated)
  foreach(pair IN LISTS ARG_SCRIPTS)
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 file)
    list(GET pair 1 function)
    set(out "${CMAKE_CURRENT_BINARY_DIR}/generated/${file}_js.cpp")
    add_custom_command(
      OUTPUT "${out}"
      COMMAND "${CMAKE_COMMAND}" -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/${file}.js -DOUTPUT=${out}
              -DHEADER=${ARG_HEADER} -DNAMESPACE=${ARG_NAMESPACE} -DFUNCTION=${function} ${extra}
              -P ${VELMOR_ROOT}/cmake/embed_script.cmake
      DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${file}.js" "${VELMOR_ROOT}/cmake/embed_script.cmake"
      COMMENT "Embedding script ${file}.js"
      VERBATIM)
    list(APPEND generated "${out}")
  endforeach()
  set(${out_var} ${generated} PARENT_SCOPE)
endfunction()

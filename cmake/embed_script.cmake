# cmake -DINPUT=<file.js> -DOUTPUT=<file.cpp> -DHEADER=<header> -DNAMESPACE=<ns> -DFUNCTION=<name>
#       [-DSTART_URL=<url>] -P embed_script.cmake
# Writes a source file whose function, declared in HEADER, returns the script
# text, with @START_URL@ filled in when START_URL is given.
cmake_minimum_required(VERSION 3.25)
file(READ "${INPUT}" script)
if(DEFINED START_URL)
  if(NOT START_URL MATCHES "^https://[a-z0-9.-]+/$")
    message(FATAL_ERROR "start address '${START_URL}' is not https:// + a lower-case host + /")
  endif()
  string(REPLACE "@START_URL@" "${START_URL}" script "${script}")
endif()
string(FIND "${script}" ")velmor_js\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
set(text "// Generated from ${INPUT}; edit that file instead.\n#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\n\nstd::string_view ${FUNCTION}() {\n  static constexpr std::string_view text = R\"velmor_js(${script})velmor_js\";\n  return text;\n}\n\n}  // namespace ${NAMESPACE}\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")

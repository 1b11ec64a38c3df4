# FindBLAKE3: builds the official BLAKE3 C implementation from the sources that
# Debian's librust-blake3-dev installs (…/blake3-<version>/c), with the x86-64
# SSE2, SSE4.1, AVX2 and AVX-512 assembly kernels picked at run time by the
# library's own CPU dispatch. Nothing is copied into the repository.
#
# Result: the static library target BLAKE3::BLAKE3, BLAKE3_FOUND, BLAKE3_VERSION,
# BLAKE3_SOURCE_DIR. Set BLAKE3_SOURCE_DIR to use another copy of the sources.

if(TARGET BLAKE3::BLAKE3)
  set(BLAKE3_FOUND TRUE)
  return()
endif()

if(NOT BLAKE3_SOURCE_DIR)
  # The package's own file list names the versioned folder it installed.
  find_program(BLAKE3_DPKG_QUERY dpkg-query)
  mark_as_advanced(BLAKE3_DPKG_QUERY)
  if(BLAKE3_DPKG_QUERY)
    execute_process(COMMAND ${BLAKE3_DPKG_QUERY} -L librust-blake3-dev
      OUTPUT_VARIABLE _blake3_files ERROR_QUIET RESULT_VARIABLE _blake3_status)
    if(_blake3_status EQUAL 0)
      string(REGEX MATCH "[^\n]*/c/blake3_dispatch\\.c" _blake3_dispatch "${_blake3_files}")
      if(_blake3_dispatch)
        get_filename_component(_dir "${_blake3_dispatch}" DIRECTORY)
        if(EXISTS "${_dir}/blake3.h")
          set(BLAKE3_SOURCE_DIR "${_dir}" CACHE PATH "BLAKE3 C sources")
        endif()
      endif()
    endif()
  endif()
endif()

if(BLAKE3_SOURCE_DIR AND EXISTS "${BLAKE3_SOURCE_DIR}/blake3.h")
  file(STRINGS "${BLAKE3_SOURCE_DIR}/blake3.h" _blake3_version_line
    REGEX "^#define BLAKE3_VERSION_STRING ")
  string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" BLAKE3_VERSION "${_blake3_version_line}")
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(BLAKE3
  REQUIRED_VARS BLAKE3_SOURCE_DIR
  VERSION_VAR BLAKE3_VERSION)

if(NOT BLAKE3_FOUND)
  return()
endif()

set(_blake3_sources
  ${BLAKE3_SOURCE_DIR}/blake3.c
  ${BLAKE3_SOURCE_DIR}/blake3_dispatch.c
  ${BLAKE3_SOURCE_DIR}/blake3_portable.c)
set(_blake3_definitions)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND NOT WIN32)
  enable_language(ASM)
  list(APPEND _blake3_sources
    ${BLAKE3_SOURCE_DIR}/blake3_sse2_x86-64_unix.S
    ${BLAKE3_SOURCE_DIR}/blake3_sse41_x86-64_unix.S
    ${BLAKE3_SOURCE_DIR}/blake3_avx2_x86-64_unix.S
    ${BLAKE3_SOURCE_DIR}/blake3_avx512_x86-64_unix.S)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  list(APPEND _blake3_sources ${BLAKE3_SOURCE_DIR}/blake3_neon.c)
  list(APPEND _blake3_definitions BLAKE3_USE_NEON=1)
else()
  list(APPEND _blake3_definitions
    BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()

add_library(novra_blake3 STATIC ${_blake3_sources})
set_target_properties(novra_blake3 PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  C_STANDARD 99)
# The sources are someone else's: keep our warning flags off them.
target_compile_options(novra_blake3 PRIVATE -w)
target_compile_definitions(novra_blake3 PRIVATE ${_blake3_definitions})
target_include_directories(novra_blake3 SYSTEM INTERFACE ${BLAKE3_SOURCE_DIR})
add_library(BLAKE3::BLAKE3 ALIAS novra_blake3)
mark_as_advanced(BLAKE3_SOURCE_DIR)

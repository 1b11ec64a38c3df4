# Headers are included from the repository root ("novra-core/json_read.hpp"),
# but a target sees only the folders of the libraries it links: each target
# gets an include folder of its own in the build tree holding a symlink named
# after each folder it exposes, and that include folder travels with the
# target's link interface.

# The repository root, also when another project (the fuzz builds) includes this file.
get_filename_component(NOVRA_REPO_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# novra_expose(<target> <PUBLIC|PRIVATE> <folder>...)
# Makes "<folder>/..." includable for <target> (and, when PUBLIC, for the
# targets that link it). Folders are relative to the repository root.
function(novra_expose target scope)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  foreach(folder IN LISTS ARGN)
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${NOVRA_REPO_ROOT}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# The folder of the CMakeLists.txt being read, relative to the repository root.
function(novra_current_folder out)
  file(RELATIVE_PATH folder ${NOVRA_REPO_ROOT} ${CMAKE_CURRENT_SOURCE_DIR})
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

# novra_library(<name> SOURCES ... [FOLDERS ...] [DEPS ...] [PRIVATE_DEPS ...])
# A static library exposing FOLDERS (by default the folder it is declared in).
function(novra_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;FOLDERS;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  if(NOT ARG_FOLDERS)
    novra_current_folder(ARG_FOLDERS)
  endif()
  novra_expose(${name} PUBLIC ${ARG_FOLDERS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# novra_test_code(<target>...)
# Test code (test executables, fakes and scaffolding) is built with -Og where
# the rest is optimised: the tests run the libraries' optimised code, and
# their own, mostly GoogleTest macros and JSON literals, compiles in about
# half the time. Debug builds keep -O0.
function(novra_test_code)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-Og>)
  endforeach()
endfunction()

# novra_tests(<name> SOURCES ... [FOLDERS ...] [DEPS ...])
# One GoogleTest executable, each test case registered with CTest on its own
# so that ctest -j spreads them over every core. It sees FOLDERS (by default
# the folder it is declared in) besides what it links.
function(novra_tests name)
  if(NOT NOVRA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;FOLDERS;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(NOT ARG_FOLDERS)
    novra_current_folder(ARG_FOLDERS)
  endif()
  novra_expose(${name} PRIVATE ${ARG_FOLDERS})
  novra_test_code(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    NOVRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    NOVRA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 600 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endfunction()

# A libFuzzer target that clang builds at test time from SOURCES (paths from
# the repository root), so the rest of the tree keeps building with g++; the
# test runs it for SECONDS over the folder's fuzz/corpus and fails on the
# first finding. LIBS are the linker's -l options.
function(novra_fuzz_test name)
  cmake_parse_arguments(FUZZ "" "SECONDS" "SOURCES;LIBS" ${ARGN})
  find_program(NOVRA_FUZZ_CXX NAMES clang++-16)
  if(NOT NOVRA_BUILD_TESTS OR NOT NOVRA_FUZZ_CXX)
    return()
  endif()
  list(TRANSFORM FUZZ_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env NOVRA_FUZZ_CXX=${NOVRA_FUZZ_CXX}
            sh ${PROJECT_SOURCE_DIR}/cmake/run_fuzzer.sh ${CMAKE_CURRENT_BINARY_DIR}/fuzz ${FUZZ_SECONDS} ${name}
            ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus ${FUZZ_SOURCES} -- ${FUZZ_LIBS})
  # The bound covers clang's build of the target as well as the run: beside
  # the rest of the suite that build alone has taken over four minutes.
  set_tests_properties(${name} PROPERTIES TIMEOUT 1200 LABELS fuzz)
endfunction()

# novra_build_info(<target> [VERSION <text>] [UPDATE_KEY <base64>])
# Compiles the build's options into <target>, which holds
# novra-core/build_info.cpp: the cache values, or the VERSION and UPDATE_KEY
# given (a program linked with other values than the build's).
function(novra_build_info target)
  cmake_parse_arguments(ARG "" "VERSION;UPDATE_KEY" "" ${ARGN})
  if(NOT DEFINED ARG_VERSION)
    set(ARG_VERSION ${NOVRA_VERSION})
  endif()
  if(NOT DEFINED ARG_UPDATE_KEY)
    set(ARG_UPDATE_KEY ${NOVRA_CHIP_SIGNING_PUBKEY})
  endif()
  target_compile_definitions(${target} PRIVATE
    NOVRA_VERSION="${ARG_VERSION}"
    NOVRA_DEFAULT_SERVER_URL="${NOVRA_DEFAULT_SERVER_URL}"
    NOVRA_CLOUD_URL="${NOVRA_CLOUD_URL}"
    NOVRA_CLOUD_PUBLISHABLE_KEY="${NOVRA_CLOUD_PUBLISHABLE_KEY}"
    NOVRA_CLOUD_SIGNUP_URL="${NOVRA_CLOUD_SIGNUP_URL}"
    NOVRA_CHIP_SIGNING_PUBKEY="${ARG_UPDATE_KEY}")
endfunction()

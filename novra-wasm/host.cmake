# The host-facing layers of the runtime: the guest system interface (wasi/),
# the compiled-module cache (cache/) and the `run` command (cli/run.cpp),
# with their tests and the C guests they run.
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(NOVRA_ZSTD REQUIRED IMPORTED_TARGET libzstd)

target_sources(novra-wasm PRIVATE
  wasi/wasi_context.cpp
  wasi/wasi_functions.cpp
  wasi/wasi_imports.cpp
  cache/cache_entry.cpp
  cache/module_cache.cpp
  cli/run.cpp)
target_link_libraries(novra-wasm PRIVATE
  OpenSSL::Crypto PkgConfig::NOVRA_ZSTD nlohmann_json::nlohmann_json platform)

if(NOT NOVRA_BUILD_TESTS)
  return()
endif()

# Guests are built from source at build time; no .wasm file is kept in the tree.
find_program(NOVRA_WASI_CLANG NAMES clang clang-14 REQUIRED)
set(NOVRA_HOST_GUEST_DIR ${CMAKE_CURRENT_BINARY_DIR}/host-guests)
file(MAKE_DIRECTORY ${NOVRA_HOST_GUEST_DIR})
set(novra_host_guest_outputs)

function(novra_wasi_guest name source)
  cmake_parse_arguments(ARG "" "" "FLAGS" ${ARGN})
  set(out ${NOVRA_HOST_GUEST_DIR}/${name}.wasm)
  add_custom_command(OUTPUT ${out}
    COMMAND ${NOVRA_WASI_CLANG} --target=wasm32-wasi -O2 ${ARG_FLAGS} -I${PROJECT_SOURCE_DIR}
            ${CMAKE_CURRENT_SOURCE_DIR}/${source} -o ${out}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${CMAKE_CURRENT_SOURCE_DIR}/guest/novra_guest.h
    COMMENT "Building WebAssembly guest ${name}.wasm"
    VERBATIM)
  set(novra_host_guest_outputs ${novra_host_guest_outputs} ${out} PARENT_SCOPE)
endfunction()

novra_wasi_guest(plugin_guest tests/host/guests/plugin_guest.c FLAGS -mexec-model=reactor)
novra_wasi_guest(wasi_all tests/host/guests/wasi_all.c FLAGS -mexec-model=reactor)
set(novra_host_programs malloc_heavy float_printf sorting recursion args_stdio system_calls)
foreach(program IN LISTS novra_host_programs)
  novra_wasi_guest(${program} tests/host/programs/${program}.c FLAGS -Wl,-z,stack-size=1048576)
  add_executable(novra-wasm-native-${program} tests/host/programs/${program}.c)
  target_link_libraries(novra-wasm-native-${program} PRIVATE m)
  set_target_properties(novra-wasm-native-${program} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${NOVRA_HOST_GUEST_DIR} OUTPUT_NAME ${program})
endforeach()
add_custom_target(novra-wasm-host-guests ALL DEPENDS ${novra_host_guest_outputs})

find_package(Threads REQUIRED)
novra_tests(novra-wasm-host-tests
  SOURCES
    tests/host/cache_entry_test.cpp
    tests/host/run_test.cpp
    tests/host/wasi_context_test.cpp
    tests/host/wasi_imports_test.cpp
  DEPS novra-wasm platform Threads::Threads)
target_compile_definitions(novra-wasm-host-tests PRIVATE
  NOVRA_HOST_GUEST_DIR="${NOVRA_HOST_GUEST_DIR}"
  NOVRA_WASM_CLI="$<TARGET_FILE:novra-wasm-cli>")
add_dependencies(novra-wasm-host-tests novra-wasm-host-guests novra-wasm-cli)
foreach(program IN LISTS novra_host_programs)
  add_dependencies(novra-wasm-host-tests novra-wasm-native-${program})
endforeach()

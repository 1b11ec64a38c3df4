# The fuzzer needs clang's libFuzzer; it is built and run by run-fuzz.sh at
# test time, so the rest of the tree keeps building with g++.
find_program(NOVRA_FUZZ_CXX NAMES clang++-16)
if(NOVRA_FUZZ_CXX)
  add_test(NAME wasm-fuzz
    COMMAND ${CMAKE_COMMAND} -E env NOVRA_FUZZ_CXX=${NOVRA_FUZZ_CXX} NOVRA_WASM_SUITE=${NOVRA_WASM_SUITE}
            sh ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/run-fuzz.sh ${CMAKE_CURRENT_BINARY_DIR}/fuzz 90)
  set_tests_properties(wasm-fuzz PROPERTIES TIMEOUT 400)
endif()

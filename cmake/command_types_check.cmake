# Compares the checked-in command types with what the program prints for its
# registered table. Arguments: PROGRAM, GENERATED (the checked-in file) and
# FRESH (where the program's text is kept for a look).
get_filename_component(fresh_dir "${FRESH}" DIRECTORY)
file(MAKE_DIRECTORY "${fresh_dir}")
execute_process(COMMAND "${PROGRAM}" --command-types OUTPUT_FILE "${FRESH}" RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --command-types failed with ${code}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${GENERATED}" "${FRESH}" RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  execute_process(COMMAND diff -u "${GENERATED}" "${FRESH}")
  # On a line of its own, so that it can be copied as it stands.
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo
                  "regenerate: build/app/novra --command-types > ui/src/engine/commands.gen.ts")
  message(FATAL_ERROR "ui/src/engine/commands.gen.ts differs from the program's command table")
endif()

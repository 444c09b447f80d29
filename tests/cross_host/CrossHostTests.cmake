# Trees whose outputs must be the same bytes from every host's build: the example library (its
# golden files) and a tree of Cyrillic names, a name outside code page 866, letter case, a dot
# directory, description files at several depths, and names the Win32 path rules would rewrite.
# After the four fixed arguments: ADD <script> adds entries to a copy of the tree before the run;
# the others are passed to the program after its outputs.
function(dorevo_cross_host_test Name WorkDir Tree Expected)
  cmake_parse_arguments(PARSE_ARGV 4 Arg "" "ADD" "")
  # The extra arguments travel as one text, "|" between them.
  list(JOIN Arg_UNPARSED_ARGUMENTS "|" Extra)
  add_test(NAME ${Name}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:dorevo> "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
            -DWORKDIR=${WorkDir} -DTREE=${Tree} -DEXPECTED=${Expected} -DOUT=${CMAKE_CURRENT_BINARY_DIR}/${Name}
            "-DEXTRA=${Extra}" "-DADD=${Arg_ADD}" -P ${PROJECT_SOURCE_DIR}/tests/cross_host/run_and_compare.cmake)
  set_tests_properties(${Name} PROPERTIES LABELS "e2e;cross_host")
endfunction()

dorevo_cross_host_test(cross_host_example_library ${PROJECT_SOURCE_DIR}/examples library
  ${PROJECT_SOURCE_DIR}/examples/golden header.txt footer.txt)
dorevo_cross_host_test(cross_host_names_and_descriptions ${PROJECT_SOURCE_DIR}/tests/cross_host tree
  ${PROJECT_SOURCE_DIR}/tests/cross_host/expected ADD ${PROJECT_SOURCE_DIR}/tests/cross_host/rewritten_names.cmake)

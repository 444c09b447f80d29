# Runs the program on the example library and checks the exit code, the memory report and both
# output files byte for byte against the golden files.
#   cmake -DPROGRAM=<dorevo.exe> -DEXAMPLES=<examples folder> -DOUT=<scratch folder> -DEMULATOR=<runner> -P example_run.cmake
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
# The outputs are written beside the example, as a user would, then moved to the scratch folder.
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} library ${OUT}/topics.cfg ${OUT}/files.lst header.txt footer.txt
  WORKING_DIRECTORY ${EXAMPLES}
  RESULT_VARIABLE Code
  OUTPUT_VARIABLE Output)
if(NOT Code EQUAL 0)
  message(FATAL_ERROR "exit code ${Code}, output:\n${Output}")
endif()
string(FIND "${Output}" "[memory leak = 0]" Leak)
if(Leak EQUAL -1)
  message(FATAL_ERROR "no \"[memory leak = 0]\" in the output:\n${Output}")
endif()
foreach(Name topics.cfg files.lst)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${Name} ${EXAMPLES}/golden/${Name} RESULT_VARIABLE Differs)
  if(NOT Differs EQUAL 0)
    message(FATAL_ERROR "${Name} differs from examples/golden/${Name}")
  endif()
endforeach()

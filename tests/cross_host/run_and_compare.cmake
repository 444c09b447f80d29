# Runs the program on a tree and checks the exit code, the memory report and both output files
# byte for byte against expected ones. The Linux and the Windows builds run the same trees against
# the same expected files, so a pass in both shows that both hosts write the same bytes.
#   cmake -DPROGRAM=<program> [-DEMULATOR=<runner>] -DWORKDIR=<folder the run starts in>
#         -DTREE=<tree, relative to WORKDIR> -DEXPECTED=<folder with topics.cfg and files.lst>
#         -DOUT=<scratch folder> [-DEXTRA=<header|footer>] [-DADD=<script>] -P run_and_compare.cmake
# With ADD, the run is on a copy of the tree, to which the script adds entries (Tree names it).
string(REPLACE "|" ";" Extra "${EXTRA}")
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
if(ADD)
  file(COPY ${WORKDIR}/${TREE} DESTINATION ${OUT}/work)
  set(Tree ${OUT}/work/${TREE})
  include(${ADD})
  set(WORKDIR ${OUT}/work)
endif()
execute_process(
  COMMAND ${EMULATOR} ${PROGRAM} ${TREE} ${OUT}/topics.cfg ${OUT}/files.lst ${Extra}
  WORKING_DIRECTORY ${WORKDIR}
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
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${Name} ${EXPECTED}/${Name} RESULT_VARIABLE Differs)
  if(NOT Differs EQUAL 0)
    message(FATAL_ERROR "${OUT}/${Name} differs from ${EXPECTED}/${Name}")
  endif()
endforeach()

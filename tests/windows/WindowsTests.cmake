# The tests of the Windows build: the unit and end-to-end tests that hold on every host, and the
# trees that must give the same bytes as from the Linux build. Those of the Linux host (its system
# calls, fork-only fault runs, permissions, links, FIFOs, /proc, resource limits) are not in these
# lists. Included by tests/CMakeLists.txt; every program runs through CMAKE_CROSSCOMPILING_EMULATOR.
set(DOREVO_PORTABLE_UNIT_TESTS
  console_test
  description_reader_test
  exit_report_test
  file_catalogue_test
  heap_test
  kind_tags_test
  platform_common_test
  program_end_test
  read_ahead_queue_test
  short_string_test
  text_file_test
  writers_test
)
set(DOREVO_PORTABLE_E2E_TESTS
  output_files_test
  scan_test
  usage_test
)

# The test helpers, with the Windows child processes and temp trees.
add_library(dorevo_test_support STATIC
  support/child_process_windows.cpp
  support/escaped.cpp
  support/host_calls_windows.cpp
  support/temp_tree_windows.cpp
)
target_include_directories(dorevo_test_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(dorevo_test_support PUBLIC dorevo_catalogue_builder GTest::gtest)

# A program start under Wine costs a good part of a second: the discovery gets room.
foreach(Name IN LISTS DOREVO_PORTABLE_UNIT_TESTS)
  add_executable(${Name} unit/${Name}.cpp)
  target_link_libraries(${Name} PRIVATE dorevo_catalogue_builder dorevo_test_support GTest::gtest_main)
  gtest_discover_tests(${Name} PROPERTIES LABELS unit DISCOVERY_TIMEOUT 120)
endforeach()

foreach(Name IN LISTS DOREVO_PORTABLE_E2E_TESTS)
  add_executable(e2e_${Name} e2e/${Name}.cpp)
  target_link_libraries(e2e_${Name} PRIVATE dorevo_test_support GTest::gtest_main)
  target_compile_definitions(e2e_${Name} PRIVATE DOREVO_BINARY="$<TARGET_FILE:dorevo>")
  add_dependencies(e2e_${Name} dorevo)
  gtest_discover_tests(e2e_${Name} PROPERTIES LABELS e2e DISCOVERY_TIMEOUT 120)
endforeach()

# What the Windows host adds: attributes, drive letters, long paths, read-only outputs, links;
# device names, trailing dots, a full disk, a closed console, junctions.
add_executable(dorevo_fault_runner windows/fault_runner.cpp)
target_link_libraries(dorevo_fault_runner PRIVATE dorevo_catalogue_builder)
target_include_directories(dorevo_fault_runner PRIVATE ${PROJECT_SOURCE_DIR})
foreach(Name IN ITEMS windows_host_test windows_bad_input_test)
  add_executable(e2e_${Name} windows/${Name}.cpp)
  target_link_libraries(e2e_${Name} PRIVATE dorevo_test_support GTest::gtest_main)
  target_compile_definitions(e2e_${Name} PRIVATE DOREVO_BINARY="$<TARGET_FILE:dorevo>"
    DOREVO_FAULT_RUNNER="$<TARGET_FILE:dorevo_fault_runner>")
  add_dependencies(e2e_${Name} dorevo dorevo_fault_runner)
  gtest_discover_tests(e2e_${Name} PROPERTIES LABELS e2e DISCOVERY_TIMEOUT 120)
endforeach()

# A console interrupt while a file's attributes are changed for a moment.
add_executable(windows_interrupt_test windows/windows_interrupt_test.cpp)
target_link_libraries(windows_interrupt_test PRIVATE dorevo_catalogue_builder dorevo_test_support GTest::gtest_main)
gtest_discover_tests(windows_interrupt_test PROPERTIES LABELS unit DISCOVERY_TIMEOUT 120)

# Paths in the tree, names the Win32 path rules would rewrite among them, through the contract.
add_executable(windows_tree_paths_test windows/windows_tree_paths_test.cpp)
target_link_libraries(windows_tree_paths_test PRIVATE dorevo_catalogue_builder dorevo_test_support GTest::gtest_main)
gtest_discover_tests(windows_tree_paths_test PROPERTIES LABELS unit DISCOVERY_TIMEOUT 120)

# The zip for Windows users: the program and a README.txt with CR LF at its top.
add_test(NAME windows_zip COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/check_zip.cmake)
set_tests_properties(windows_zip PROPERTIES LABELS package)

# The same trees give the same bytes as from the Linux build.
include(${PROJECT_SOURCE_DIR}/tests/cross_host/CrossHostTests.cmake)

# Listings and sizes read ahead by the host's workers, through the contract and end to end.
add_executable(windows_read_ahead_test windows/windows_read_ahead_test.cpp)
target_link_libraries(windows_read_ahead_test PRIVATE dorevo_catalogue_builder dorevo_test_support GTest::gtest_main)
target_compile_definitions(windows_read_ahead_test PRIVATE DOREVO_BINARY="$<TARGET_FILE:dorevo>")
add_dependencies(windows_read_ahead_test dorevo)
gtest_discover_tests(windows_read_ahead_test PROPERTIES LABELS e2e DISCOVERY_TIMEOUT 120)

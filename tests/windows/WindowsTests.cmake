# The tests of the Windows build: the unit tests that need no Linux host, and the runs of the real
# dorevo.exe under Wine. Included by tests/CMakeLists.txt; every program runs through
# CMAKE_CROSSCOMPILING_EMULATOR.
set(DOREVO_PORTABLE_UNIT_TESTS
  short_string_test
  platform_common_test
)
foreach(Name IN LISTS DOREVO_PORTABLE_UNIT_TESTS)
  add_executable(${Name} ${CMAKE_CURRENT_SOURCE_DIR}/unit/${Name}.cpp)
  target_include_directories(${Name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${Name} PRIVATE dorevo_catalogue_builder GTest::gtest_main)
  gtest_discover_tests(${Name} PROPERTIES LABELS unit DISCOVERY_TIMEOUT 120)
endforeach()

# The same trees give the same bytes as from the Linux build.
include(${PROJECT_SOURCE_DIR}/tests/cross_host/CrossHostTests.cmake)

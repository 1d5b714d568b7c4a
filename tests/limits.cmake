# Runs at the limits of memory and tree depth (label cli). Left out of sanitizer builds, where
# the address-space limit cannot hold the shadow memory and the deep run is too slow.
if(NOT TARNFOLD_SANITIZE)
  add_executable(tarnfold_limit_tests ${CMAKE_CURRENT_SOURCE_DIR}/limits/limits_cli.cpp)
  target_include_directories(tarnfold_limit_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(tarnfold_limit_tests PRIVATE GTest::gtest GTest::gtest_main)
  target_compile_definitions(tarnfold_limit_tests PRIVATE
    TARNFOLD_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
    TARNFOLD_BINARY="$<TARGET_FILE:tarnfold>")
  add_dependencies(tarnfold_limit_tests tarnfold)
  gtest_discover_tests(tarnfold_limit_tests TEST_PREFIX "limits." DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 LABELS cli)
endif()

# Allocation failures injected at every allocation of small runs (label unit). The binary
# replaces the global allocation functions, which the sanitizers' own must not meet.
if(NOT TARNFOLD_SANITIZE)
  add_executable(tarnfold_allocfail_tests ${CMAKE_CURRENT_SOURCE_DIR}/allocfail/allocfail_test.cpp)
  target_link_libraries(tarnfold_allocfail_tests PRIVATE tarnfold_core GTest::gtest GTest::gtest_main)
  target_compile_definitions(tarnfold_allocfail_tests PRIVATE
    TARNFOLD_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
  gtest_discover_tests(tarnfold_allocfail_tests TEST_PREFIX "allocfail." DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 LABELS unit)
endif()

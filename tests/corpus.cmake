# The benchmark nets and the real-world PNML files as a regression suite: every net's printed set
# must equal its known one, in every variant its list asks for (tests/corpus/README.md).
# The nets of tests/corpus/long.list are too slow for this step; bench/run covers them.
# The known sets read an initial count of 127 or more as omega and keep every count below 127,
# which holds for the program's default 8-bit counts. The corpus16 entries run the nets whose files
# write no such count with --tokens=16, which must give the same sets.

find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  set(TARNFOLD_CORPUS_PYTHON ${Python3_EXECUTABLE})
else()
  find_program(TARNFOLD_CORPUS_PYTHON python3)
endif()
if(NOT TARNFOLD_CORPUS_PYTHON)
  message(STATUS "python3 not found: the corpus tests are left out")
  return()
endif()

set(TARNFOLD_CORPUS_RUNNER ${CMAKE_CURRENT_SOURCE_DIR}/corpus/run-corpus)
# A run that takes this long has regressed far beyond its list's budget; stop it and fail.
set(TARNFOLD_CORPUS_RUN_TIMEOUT 120)
set(TARNFOLD_CORPUS_JOBS 0 CACHE STRING "Parallel runs of each corpus test (0: the usable cores)")
set(TARNFOLD_CORPUS_OPTIONS --timeout ${TARNFOLD_CORPUS_RUN_TIMEOUT})
if(TARNFOLD_CORPUS_JOBS GREATER 0)
  list(APPEND TARNFOLD_CORPUS_OPTIONS -j ${TARNFOLD_CORPUS_JOBS})
endif()
if(TARNFOLD_SANITIZE)
  # AddressSanitizer reserves terabytes of address space for its shadow memory.
  list(APPEND TARNFOLD_CORPUS_OPTIONS --memory 0)
endif()

set(TARNFOLD_CORPUS16_OPTIONS --arg=--tokens=16 --finite-markings)

foreach(list quick default)
  add_test(NAME corpus.${list}
           COMMAND ${TARNFOLD_CORPUS_PYTHON} ${TARNFOLD_CORPUS_RUNNER}
                   ${TARNFOLD_CORPUS_OPTIONS} $<TARGET_FILE:tarnfold> ${list})
  add_test(NAME corpus16.${list}
           COMMAND ${TARNFOLD_CORPUS_PYTHON} ${TARNFOLD_CORPUS_RUNNER}
                   ${TARNFOLD_CORPUS_OPTIONS} ${TARNFOLD_CORPUS16_OPTIONS}
                   $<TARGET_FILE:tarnfold> ${list})
endforeach()

# The field files that tests/corpus/long.list names (mcc-Referendum-PT-0015, with a set of 14
# million markings, and three that run out of the 4 GiB limit) belong to the long runs.
set(TARNFOLD_CORPUS_FIELD_SKIPS)
foreach(file mcc-Referendum-PT-0015 apt-Vasy2003 apt-G-PPP-10-10 mcc-DiscoveryGPU-PT-15a)
  list(APPEND TARNFOLD_CORPUS_FIELD_SKIPS --skip ${file}.pnml)
endforeach()
add_test(NAME corpus.field
         COMMAND ${TARNFOLD_CORPUS_PYTHON} ${TARNFOLD_CORPUS_RUNNER}
                 ${TARNFOLD_CORPUS_OPTIONS}
                 --field ${CMAKE_CURRENT_SOURCE_DIR}/field ${TARNFOLD_CORPUS_FIELD_SKIPS}
                 $<TARGET_FILE:tarnfold>)
add_test(NAME corpus16.field
         COMMAND ${TARNFOLD_CORPUS_PYTHON} ${TARNFOLD_CORPUS_RUNNER}
                 ${TARNFOLD_CORPUS_OPTIONS} ${TARNFOLD_CORPUS16_OPTIONS}
                 --field ${CMAKE_CURRENT_SOURCE_DIR}/field ${TARNFOLD_CORPUS_FIELD_SKIPS}
                 $<TARGET_FILE:tarnfold>)

set_tests_properties(corpus.quick corpus.default corpus.field
                     corpus16.quick corpus16.default corpus16.field
                     PROPERTIES LABELS corpus TIMEOUT 600)

# Runs check_layers.cmake on a small tree and compares what it reports with
# the tree's expected.txt (one line per broken include; empty: none):
#
#   cmake -DTREE=<fixture tree> -P expect_layers.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${TREE} -P ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "\n" ";" reported "${out}${err}")
list(FILTER reported INCLUDE REGEX "^layers: ")
list(SORT reported)
file(STRINGS ${TREE}/expected.txt expected)
list(SORT expected)
if(NOT reported STREQUAL expected)
  string(REPLACE ";" "\n  " reported "${reported}")
  string(REPLACE ";" "\n  " expected "${expected}")
  message(FATAL_ERROR "reported:\n  ${reported}\nexpected:\n  ${expected}")
endif()
if(expected STREQUAL "" AND NOT result EQUAL 0)
  message(FATAL_ERROR "the check failed on a tree that follows the layers:\n${err}")
endif()
if(NOT expected STREQUAL "" AND result EQUAL 0)
  message(FATAL_ERROR "the check reported broken includes but passed")
endif()

# cmake -DBUBBLE_SOURCE_DIR=<source dir> -DWORK_DIR=<scratch dir> -P layers_test.cmake
#
# The layering check passes on the project itself, and stops on a tree in
# which a lower folder includes a higher one, naming the file.
execute_process(
  COMMAND ${CMAKE_COMMAND} -DBUBBLE_SOURCE_DIR=${BUBBLE_SOURCE_DIR} -P ${BUBBLE_SOURCE_DIR}/cmake/CheckLayers.cmake
  RESULT_VARIABLE project_result ERROR_VARIABLE project_error)
if(NOT project_result EQUAL 0)
  message(FATAL_ERROR "the project's own includes were refused:\n${project_error}")
endif()

set(tree "${WORK_DIR}/layers_tree")
file(REMOVE_RECURSE "${tree}")
file(WRITE "${tree}/routes/route.h" "#pragma once\n#include \"transforms/transform.h\"\n")
file(WRITE "${tree}/transforms/transform.h" "#pragma once\n#include \"lattice/model.h\"\n")
file(WRITE "${tree}/lattice/model.h" "#pragma once\n")
execute_process(
  COMMAND ${CMAKE_COMMAND} -DBUBBLE_SOURCE_DIR=${tree} -P ${BUBBLE_SOURCE_DIR}/cmake/CheckLayers.cmake
  RESULT_VARIABLE downward_result ERROR_VARIABLE downward_error)
if(NOT downward_result EQUAL 0)
  message(FATAL_ERROR "includes that run downwards were refused:\n${downward_error}")
endif()

file(APPEND "${tree}/lattice/model.h" "#include \"routes/route.h\"\n")
execute_process(
  COMMAND ${CMAKE_COMMAND} -DBUBBLE_SOURCE_DIR=${tree} -P ${BUBBLE_SOURCE_DIR}/cmake/CheckLayers.cmake
  RESULT_VARIABLE upward_result ERROR_VARIABLE upward_error)
if(upward_result EQUAL 0)
  message(FATAL_ERROR "lattice/ including routes/ was not refused")
endif()
if(NOT upward_error MATCHES "lattice/model.h")
  message(FATAL_ERROR "the refusal does not name the file:\n${upward_error}")
endif()
file(REMOVE_RECURSE "${tree}")

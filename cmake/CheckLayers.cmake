# cmake -DBUBBLE_SOURCE_DIR=<source dir> -P cmake/CheckLayers.cmake
#
# The folders include each other only as cmake/Layers.cmake allows: an
# include of any other folder of the project stops the build with the file,
# the line and the rule.
cmake_minimum_required(VERSION 3.25)

if(NOT BUBBLE_LAYERS_FILE)
  set(BUBBLE_LAYERS_FILE "${CMAKE_CURRENT_LIST_DIR}/Layers.cmake")
endif()
include("${BUBBLE_LAYERS_FILE}")
set(folders ${BUBBLE_LIBRARY_FOLDERS} ${BUBBLE_CLIENT_FOLDERS})

set(violations "")
foreach(folder IN LISTS folders)
  set(allowed ${BUBBLE_INCLUDES_${folder}} ${folder})
  file(GLOB_RECURSE sources "${BUBBLE_SOURCE_DIR}/${folder}/*.h" "${BUBBLE_SOURCE_DIR}/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^#include \"[a-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" target "${line}")
      list(FIND folders "${target}" known)
      list(FIND allowed "${target}" permitted)
      if(known GREATER -1 AND permitted EQUAL -1)
        file(RELATIVE_PATH relative "${BUBBLE_SOURCE_DIR}" "${source}")
        list(JOIN allowed ", " allowed_text)
        string(APPEND violations "\n  ${relative}: ${line} (${folder}/ may include ${allowed_text})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "includes that run against the layering:${violations}")
endif()

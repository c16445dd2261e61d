# cmake -DBUBBLE_SOURCE_DIR=<source dir> -P cmake/CheckLayers.cmake
#
# The folders include each other only downwards.  Every folder below names the
# folders its sources may include (besides itself); an include of any other
# folder of the project stops the build with the file, the line and the rule.
# tests/ may include every folder but bench/; bench/ every folder but tests/.
cmake_minimum_required(VERSION 3.20)

set(layers
  "fft:"
  "alloc:"
  "lattice:"
  "lanes:"
  "transforms:lattice,fft,alloc"
  "routes:lattice,transforms,lanes"
  "programs:lattice,transforms,routes,alloc"
  "command:lattice,transforms,routes,alloc"
  "bench:fft,alloc,lattice,lanes,transforms,routes,programs"
  "tests:fft,alloc,lattice,lanes,transforms,routes,programs,command")
set(folders fft alloc lattice lanes transforms routes programs command bench tests)

set(violations "")
foreach(layer IN LISTS layers)
  string(REPLACE ":" ";" parts "${layer}")
  list(GET parts 0 folder)
  set(allowed "")
  list(LENGTH parts count)
  if(count GREATER 1)
    list(GET parts 1 allowed_text)
    string(REPLACE "," ";" allowed "${allowed_text}")
  endif()
  list(APPEND allowed ${folder})
  file(GLOB_RECURSE sources "${BUBBLE_SOURCE_DIR}/${folder}/*.h" "${BUBBLE_SOURCE_DIR}/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^#include \"[a-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" target "${line}")
      list(FIND folders "${target}" known)
      list(FIND allowed "${target}" permitted)
      if(known GREATER -1 AND permitted EQUAL -1)
        file(RELATIVE_PATH relative "${BUBBLE_SOURCE_DIR}" "${source}")
        string(APPEND violations "\n  ${relative}: ${line} (${folder}/ may include ${allowed})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "includes that run against the layering:${violations}")
endif()

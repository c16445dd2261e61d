# bubble_library_folder(<folder> <sources>...)
#
# The sources of one library folder (cmake/Layers.cmake), compiled once into
# objects that the library `bubble` collects: position-independent, so that
# the same library links into programs and into the Python module.
function(bubble_library_folder folder)
  add_library(bubble_${folder} OBJECT ${ARGN})
  target_include_directories(bubble_${folder} PUBLIC ${PROJECT_SOURCE_DIR})
  set_target_properties(bubble_${folder} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(bubble_${folder} PRIVATE bubble_build_flags)
endfunction()

# bubble_add_library(): the library `bubble` (target bubble_library, alias
# bubble::bubble) from the objects of every library folder, in the order of
# cmake/Layers.cmake.
function(bubble_add_library)
  set(objects "")
  foreach(folder IN LISTS BUBBLE_LIBRARY_FOLDERS)
    list(APPEND objects $<TARGET_OBJECTS:bubble_${folder}>)
  endforeach()
  add_library(bubble_library STATIC ${objects})
  add_library(bubble::bubble ALIAS bubble_library)
  set_target_properties(bubble_library PROPERTIES
    OUTPUT_NAME bubble
    EXPORT_NAME bubble
    POSITION_INDEPENDENT_CODE ON)
  target_include_directories(bubble_library PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(bubble_library PUBLIC cxx_std_17)
  target_link_libraries(bubble_library PUBLIC Threads::Threads)
endfunction()

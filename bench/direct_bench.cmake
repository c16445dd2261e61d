# The direct route of every registered parameter set, timed against a loop of
# as many complex divisions: one program <set>_direct_bench per set.
get_property(bubble_sets GLOBAL PROPERTY BUBBLE_PARAMETER_SETS)
foreach(set_name IN LISTS bubble_sets)
  add_executable(${set_name}_direct_bench ${CMAKE_CURRENT_LIST_DIR}/direct_bench.cpp)
  target_link_libraries(${set_name}_direct_bench PRIVATE ${set_name}_model benchmark::benchmark bubble_build_flags)
endforeach()

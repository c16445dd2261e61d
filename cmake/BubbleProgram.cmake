# add_bubble_program(NAME TEMPERATURE <T> NF <n>)
#
# Builds one program of the experiment from a parameter set: the library
# NAME_program (the fixed-size layer of programs/, compiled with the set's
# temperature and NF, over the library's routes), and the
# program NAME, installed with the project.  The tests and benchmarks pick up
# every set registered here from the global property BUBBLE_PARAMETER_SETS, so
# a further set is one more call of this function.
include(${CMAKE_CURRENT_LIST_DIR}/BubbleParameterSet.cmake)

set(BUBBLE_PROGRAM_SOURCES
  ${PROJECT_SOURCE_DIR}/programs/routes.cpp
  ${PROJECT_SOURCE_DIR}/programs/report.cpp
  ${PROJECT_SOURCE_DIR}/programs/experiment.cpp)

function(add_bubble_program NAME)
  cmake_parse_arguments(PARSE_ARGV 1 SET "" "TEMPERATURE;NF" "")
  if(SET_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_bubble_program(${NAME}): unknown arguments ${SET_UNPARSED_ARGUMENTS}")
  endif()
  bubble_validate_parameter_set(${NAME} "${SET_TEMPERATURE}" "${SET_NF}")

  add_library(${NAME}_program STATIC ${BUBBLE_PROGRAM_SOURCES})
  target_include_directories(${NAME}_program PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${NAME}_program PUBLIC
    BUBBLE_TEMPERATURE=${SET_TEMPERATURE}
    BUBBLE_NF=${SET_NF})
  target_link_libraries(${NAME}_program
    PUBLIC bubble_library
    PRIVATE bubble_build_flags)

  add_executable(${NAME} ${PROJECT_SOURCE_DIR}/programs/main.cpp)
  target_link_libraries(${NAME} PRIVATE ${NAME}_program bubble_build_flags bubble_program_link)
  install(TARGETS ${NAME} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  set_property(GLOBAL APPEND PROPERTY BUBBLE_PARAMETER_SETS ${NAME})
endfunction()

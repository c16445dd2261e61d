# add_bubble_program(NAME TEMPERATURE <T> NF <n> [FFT_CAPACITY <c>])
#
# FFT_CAPACITY is the length in doubles of the largest one-dimensional
# transform that the scratch of the Matsubara FFT adapter can hold (at least
# 8 NF, the default).
#
# Builds one deliverable of the experiment from a parameter set: the
# parameter-dependent library NAME_model (model/ and transforms/ compiled with
# the set's temperature and NF), and the program NAME.  The tests and
# benchmarks pick up every set registered here from the global property
# BUBBLE_PARAMETER_SETS, so a further set is one more call of this function.

set(BUBBLE_MODEL_SOURCES
  ${PROJECT_SOURCE_DIR}/model/model.cpp
  ${PROJECT_SOURCE_DIR}/model/direct_bubble.cpp
  ${PROJECT_SOURCE_DIR}/model/report.cpp
  ${PROJECT_SOURCE_DIR}/model/fft_route.cpp
  ${PROJECT_SOURCE_DIR}/model/experiment.cpp
  ${PROJECT_SOURCE_DIR}/transforms/fft_adapters.cpp
  ${PROJECT_SOURCE_DIR}/transforms/matsubara.cpp
  ${PROJECT_SOURCE_DIR}/transforms/lattice_fft.cpp)

function(add_bubble_program NAME)
  cmake_parse_arguments(PARSE_ARGV 1 SET "" "TEMPERATURE;NF;FFT_CAPACITY" "")
  if(SET_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_bubble_program(${NAME}): unknown arguments ${SET_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT SET_TEMPERATURE MATCHES "^[0-9]+(\\.[0-9]+)?([eE][-+]?[0-9]+)?$")
    message(FATAL_ERROR "add_bubble_program(${NAME}): TEMPERATURE must be a positive decimal number, got '${SET_TEMPERATURE}'")
  endif()
  if(NOT SET_NF MATCHES "^[0-9]+$" OR SET_NF LESS 1)
    message(FATAL_ERROR "add_bubble_program(${NAME}): NF must be a positive integer, got '${SET_NF}'")
  endif()
  # The Matsubara transforms run an FFT of 4 NF points, which must be a power of two.
  math(EXPR nf_low_bit "${SET_NF} & (${SET_NF} - 1)")
  if(NOT nf_low_bit EQUAL 0)
    message(FATAL_ERROR "add_bubble_program(${NAME}): NF must be a power of two, got ${SET_NF}")
  endif()

  if(NOT DEFINED SET_FFT_CAPACITY)
    math(EXPR SET_FFT_CAPACITY "8 * ${SET_NF}")
  endif()
  math(EXPR capacity_low_bit "${SET_FFT_CAPACITY} & (${SET_FFT_CAPACITY} - 1)")
  math(EXPR capacity_needed "8 * ${SET_NF}")
  if(SET_FFT_CAPACITY LESS capacity_needed OR NOT capacity_low_bit EQUAL 0)
    message(FATAL_ERROR "add_bubble_program(${NAME}): FFT_CAPACITY must be a power of two of at least 8 NF, got ${SET_FFT_CAPACITY}")
  endif()

  add_library(${NAME}_model STATIC ${BUBBLE_MODEL_SOURCES})
  target_include_directories(${NAME}_model PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${NAME}_model PUBLIC
    BUBBLE_TEMPERATURE=${SET_TEMPERATURE}
    BUBBLE_NF=${SET_NF}
    BUBBLE_FFT_CAPACITY=${SET_FFT_CAPACITY})
  target_link_libraries(${NAME}_model PUBLIC bubble_fft bubble_alloc bubble_build_flags)

  add_executable(${NAME} ${PROJECT_SOURCE_DIR}/model/main.cpp)
  target_link_libraries(${NAME} PRIVATE ${NAME}_model)

  set_property(GLOBAL APPEND PROPERTY BUBBLE_PARAMETER_SETS ${NAME})
endfunction()

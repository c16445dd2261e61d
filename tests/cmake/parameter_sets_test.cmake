# cmake -DBUBBLE_SOURCE_DIR=<source tree> -P parameter_sets_test.cmake
#
# Runs bubble_validate_parameter_set in a child cmake for each set of the table
# below: a good set must configure, a bad one must stop with a message that
# names the set and contains the limit it violates.
cmake_minimum_required(VERSION 3.20)

if(NOT DEFINED BUBBLE_SOURCE_DIR)
  message(FATAL_ERROR "run with -DBUBBLE_SOURCE_DIR=<source tree>")
endif()

set(work_dir "${CMAKE_CURRENT_BINARY_DIR}/parameter_sets_test")
file(MAKE_DIRECTORY "${work_dir}")
set(child_script "${work_dir}/validate_one_set.cmake")
file(WRITE "${child_script}" "\
cmake_minimum_required(VERSION 3.20)
include(\"${BUBBLE_SOURCE_DIR}/cmake/BubbleParameterSet.cmake\")
bubble_validate_parameter_set(\"\${SET_NAME}\" \"\${SET_TEMPERATURE}\" \"\${SET_NF}\")
")

set(temperature_limit "TEMPERATURE must lie in [0.01, 100]")
set(temperature_form "TEMPERATURE must be a plain positive decimal number in [0.01, 100]")
set(nf_limit "NF must be a power of two with 16 <= NF <= 4096")

# name | TEMPERATURE | NF | "ok" or the text the refusal must contain
set(cases
  "bubble64|0.1|64|ok"
  "bubble16|1.0|16|ok"
  "half|0.5|32|ok"
  "coldest|0.01|1024|ok"
  "hottest|100|16|ok"
  "hottest_fraction|100.000|16|ok"
  "hottest_exponent|1e2|16|ok"
  "coldest_exponent|1E-2|4096|ok"
  "scaled_mantissa|0.001e+1|128|ok"
  "long_exponent|5e-0000000000001|16|ok"
  "negative_exponent|2500e-2|16|ok"
  "too_cold_exponent|5e-3|16|${temperature_limit}"
  "zero|0|64|${temperature_limit}"
  "zero_fraction|0.000e5|64|${temperature_limit}"
  "huge|1e400|64|${temperature_limit}"
  "tiny|1e-400|64|${temperature_limit}"
  "huge_exponent|1e99999999999999999999|64|${temperature_limit}"
  "too_cold|0.001|64|${temperature_limit}"
  "just_too_cold|0.0099999999999999999999|64|${temperature_limit}"
  "too_hot|1000|64|${temperature_limit}"
  "just_too_hot|100.00000000000000000001|64|${temperature_limit}"
  "too_hot_exponent|0.2e3|64|${temperature_limit}"
  "negative|-1|64|${temperature_form}"
  "word|abc|64|${temperature_form}"
  "empty_temperature||64|${temperature_form}"
  "octal_temperature|010|64|${temperature_form}"
  "bare_point|1.|64|${temperature_form}"
  "unit_suffix|0.1K|64|${temperature_form}"
  "nf_8|0.1|8|${nf_limit}"
  "nf_24|0.1|24|${nf_limit}"
  "nf_8192|0.1|8192|${nf_limit}"
  "nf_0|0.1|0|${nf_limit}"
  "nf_word|0.1|x|${nf_limit}"
  "nf_octal|0.1|016|${nf_limit}"
  "nf_negative|0.1|-16|${nf_limit}"
  "nf_overflow|0.1|18446744073709551632|${nf_limit}"
  "nf_4096_plus_2^64|0.1|18446744073709555712|${nf_limit}"
)

set(failures "")
set(failure_count 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 temperature)
  list(GET fields 2 nf)
  list(GET fields 3 expected)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DSET_NAME=${name}" "-DSET_TEMPERATURE=${temperature}"
            "-DSET_NF=${nf}" -P "${child_script}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  # cmake wraps long messages across lines; compare on single spaces.
  string(REGEX REPLACE "[ \t\r\n]+" " " output_flat "${output}")
  set(what "set '${name}' (TEMPERATURE '${temperature}', NF '${nf}')")
  if(expected STREQUAL "ok")
    if(NOT result EQUAL 0)
      string(APPEND failures "\n${what} was refused:\n${output}")
      math(EXPR failure_count "${failure_count} + 1")
    endif()
  elseif(result EQUAL 0)
    string(APPEND failures "\n${what} was accepted; expected: ${expected}")
    math(EXPR failure_count "${failure_count} + 1")
  else()
    string(FIND "${output_flat}" "parameter set '${name}'" name_at)
    string(FIND "${output_flat}" "${expected}" limit_at)
    if(name_at EQUAL -1 OR limit_at EQUAL -1)
      string(APPEND failures
        "\n${what} was refused without naming the set and '${expected}':\n${output}")
      math(EXPR failure_count "${failure_count} + 1")
    endif()
  endif()
endforeach()

list(LENGTH cases case_count)
if(failure_count GREATER 0)
  message(FATAL_ERROR "${failure_count} of ${case_count} parameter sets misjudged:${failures}")
endif()
message(STATUS "${case_count} parameter sets judged as expected")

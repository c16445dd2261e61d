# bubble_validate_parameter_set(NAME TEMPERATURE NF)
#
# Stops the configuration, naming the set and the violated limit, for every
# parameter set that cannot give a working program:
#
# - TEMPERATURE becomes the initialiser of a constexpr double, so it must be a
#   plain decimal literal: an integer part without leading zeros (010 would be
#   octal), an optional fraction and an optional exponent.  Its value must lie
#   in [0.01, 100].
# - NF must be a power of two (the Matsubara transforms run FFTs of 4 NF
#   points) with 16 <= NF <= 4096: the report prints 17 bosonic frequencies and
#   a set computes NF + 1 of them; 4096 bounds the memory and time of the tests.
#
# CMake has no floating point, so the temperature is compared exactly as a
# decimal: with its significant digits d1 d2 ... dn (no leading or trailing
# zeros), value = d1.d2...dn * 10^order, and 0.01 <= value <= 100 holds exactly
# when -2 <= order < 2, or order = 2 and the digits are the single digit 1.

function(bubble_validate_parameter_set NAME TEMPERATURE NF)
  set(set_label "parameter set '${NAME}'")
  set(temperature_range
    "${set_label}: TEMPERATURE must lie in [0.01, 100], got '${TEMPERATURE}'")

  if(NOT TEMPERATURE MATCHES "^(0|[1-9][0-9]*)(\\.([0-9]+))?([eE]([-+]?)([0-9]+))?$")
    message(FATAL_ERROR
      "${set_label}: TEMPERATURE must be a plain positive decimal number in "
      "[0.01, 100] (digits without a leading zero, optional fraction, optional "
      "exponent, such as 0.1, 25 or 2.5e-1), got '${TEMPERATURE}'")
  endif()
  set(integer_digits "${CMAKE_MATCH_1}")
  set(fraction_digits "${CMAKE_MATCH_3}")
  set(exponent_sign "${CMAKE_MATCH_5}")
  set(exponent_digits "${CMAKE_MATCH_6}")

  string(REGEX REPLACE "^0+" "" digits "${integer_digits}${fraction_digits}")
  if(digits STREQUAL "")
    message(FATAL_ERROR "${temperature_range}")
  endif()
  # An exponent of ten or more digits puts the value far outside the range
  # whatever the mantissa, and would overflow math().
  string(REGEX REPLACE "^0+" "" exponent_digits "${exponent_digits}")
  string(LENGTH "${exponent_digits}" exponent_length)
  if(exponent_length GREATER 9)
    message(FATAL_ERROR "${temperature_range}")
  endif()
  if(exponent_digits STREQUAL "")
    set(exponent 0)
  elseif(exponent_sign STREQUAL "-")
    set(exponent "-${exponent_digits}")
  else()
    set(exponent "${exponent_digits}")
  endif()

  string(LENGTH "${digits}" digit_count)
  string(LENGTH "${fraction_digits}" fraction_length)
  math(EXPR order "${digit_count} - 1 - ${fraction_length} + (${exponent})")
  string(REGEX REPLACE "0+$" "" significant "${digits}")
  if(order LESS -2 OR order GREATER 2 OR (order EQUAL 2 AND NOT significant STREQUAL "1"))
    message(FATAL_ERROR "${temperature_range}")
  endif()

  string(CONCAT nf_limit
    "${set_label}: NF must be a power of two with 16 <= NF <= 4096 (the report "
    "prints 17 of the NF + 1 bosonic frequencies; 4096 bounds the memory and "
    "time of the tests), got '${NF}'")
  string(LENGTH "${NF}" nf_length)
  if(NOT NF MATCHES "^[1-9][0-9]*$" OR nf_length GREATER 4)
    message(FATAL_ERROR "${nf_limit}")
  endif()
  math(EXPR nf_low_bits "${NF} & (${NF} - 1)")
  if(NF LESS 16 OR NF GREATER 4096 OR NOT nf_low_bits EQUAL 0)
    message(FATAL_ERROR "${nf_limit}")
  endif()
endfunction()

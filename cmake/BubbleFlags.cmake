# Compiler flags shared by every target of the project.
#
# The report is compared to the last printed digit, so every double operation
# must be rounded exactly as written: no contraction into fused multiply-add,
# no reassociation, nothing that relaxes IEEE semantics.
include(CheckCXXCompilerFlag)

add_library(bubble_build_flags INTERFACE)
target_compile_options(bubble_build_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow
  -ffp-contract=off)

# g++ 12's vectoriser recognises complex multiply-add shapes (in std::complex
# code and in interleaved real/imaginary arithmetic alike) and emits fused
# multiply-add instructions for them even under -ffp-contract=off, as soon as
# the target has FMA (-march=native on most current machines).  That changes
# the last bits of the report.  Turning the vectoriser off keeps every double
# operation as written, whatever optimisation flags come before.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(bubble_build_flags INTERFACE -fno-tree-vectorize)
endif()

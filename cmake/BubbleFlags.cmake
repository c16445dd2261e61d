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

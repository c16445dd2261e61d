# Compiler flags shared by every target of the project.
#
# The report is compared to the last printed digit, so every double operation
# must be rounded exactly as written: no contraction into fused multiply-add,
# no reassociation, nothing that relaxes IEEE semantics.
include(CheckCXXCompilerFlag)

# The flags below are what makes the arithmetic IEEE-strict and
# non-contracting, and they are known to do so for g++ and clang++ only.
# Another compiler would build, but nothing would guarantee that its report is
# the pinned one to the last bit.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang|AppleClang)$")
  message(FATAL_ERROR
    "The C++ compiler '${CMAKE_CXX_COMPILER}' (${CMAKE_CXX_COMPILER_ID}) is not "
    "supported: the report is exact to the last bit only with IEEE-strict, "
    "non-contracting double arithmetic, and the flags that guarantee it "
    "(-ffp-contract=off, and -fno-tree-vectorize for g++) are known for g++ "
    "and clang++ only. Configure with CMAKE_CXX_COMPILER set to g++ or clang++.")
endif()

option(BUBBLE_WARNINGS_AS_ERRORS "Turn every compiler warning into an error" OFF)

add_library(bubble_build_flags INTERFACE)
target_compile_options(bubble_build_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow
  -ffp-contract=off)
if(BUBBLE_WARNINGS_AS_ERRORS)
  target_compile_options(bubble_build_flags INTERFACE -Werror)
endif()

# g++ 12's vectoriser recognises complex multiply-add shapes (in std::complex
# code and in interleaved real/imaginary arithmetic alike) and emits fused
# multiply-add instructions for them even under -ffp-contract=off, as soon as
# the target has FMA (-march=native on most current machines).  That changes
# the last bits of the report.  Turning the vectoriser off keeps every double
# operation as written, whatever optimisation flags come before.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(bubble_build_flags INTERFACE -fno-tree-vectorize)
endif()

# The C++ runtime linked into the programs themselves: loading libstdc++ and
# resolving its symbols is a quarter of a run of bubble16 (about 1 ms), which
# static linking saves.  The C library stays shared: its dynamic loader is
# what reports, with a message and a status, a process that cannot even be
# loaded, where a static start-up dies of a signal.  The sanitizer builds turn
# this off: their runtimes replace the allocator and expect the shared C++
# runtime.
option(BUBBLE_STATIC_RUNTIME "Link the C++ runtime statically into the programs" ON)
add_library(bubble_program_link INTERFACE)
if(BUBBLE_STATIC_RUNTIME)
  target_link_options(bubble_program_link INTERFACE -static-libstdc++ -static-libgcc)
endif()

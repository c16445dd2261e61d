# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DCXX_COMPILER=...
#       [-DPYTHON=... -DPYTHON_DIR=...] -P install_test.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

run_step("cmake --install" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
foreach(installed bin/bubble bin/bubble64 bin/bubble16 include/bubble/bubble.h share/man/man1/bubble.1)
  if(NOT EXISTS "${prefix}/${installed}")
    message(FATAL_ERROR "cmake --install did not install ${installed}")
  endif()
endforeach()

run_step("configuring the example against the package"
  ${CMAKE_COMMAND} -S "${SOURCE_DIR}/docs/examples/cpp" -B "${WORK_DIR}/example"
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
run_step("building the example" ${CMAKE_COMMAND} --build "${WORK_DIR}/example")
run_step("running the example" "${WORK_DIR}/example/nesting_peak")
if(NOT step_output MATCHES "T = 0.1: chi0\\(pi, pi; 0\\) = 0.51320661157")
  message(FATAL_ERROR "the example printed:\n${step_output}")
endif()

if(PYTHON AND PYTHON_DIR)
  # The module went where the configure step said, one file bubble*.
  file(GLOB installed_module "${prefix}/${PYTHON_DIR}/bubble*")
  list(LENGTH installed_module count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "cmake --install put ${count} files bubble* in ${prefix}/${PYTHON_DIR}: ${installed_module}")
  endif()
  # The interpreter with that prefix's folder (PYTHONPATH, as for any prefix
  # it does not search itself) imports the installed module, from there.
  set(ENV{PYTHONPATH} "${prefix}/${PYTHON_DIR}")
  # One statement a line: a semicolon would split the argument in CMake.
  run_step("importing the installed module" "${PYTHON}" -c
    "import os\nimport bubble\nassert os.path.dirname(bubble.__file__) == os.environ['PYTHONPATH'], bubble.__file__\nprint(bubble.chi0(frequencies=1, routes='direct').values['direct'][0, 0].real)")
  if(NOT step_output MATCHES "^0.51320661157")
    message(FATAL_ERROR "the installed module printed:\n${step_output}")
  endif()
  unset(ENV{PYTHONPATH})
  # For the configured prefix itself (/usr/local by default), the folder is
  # one the interpreter searches, without PYTHONPATH, whenever it searches
  # any site folder under that prefix: Debian's python3 searches
  # /usr/local/lib/python3.X/dist-packages, not lib/python3.X/site-packages.
  if(INSTALL_PREFIX)
    run_step("the interpreter's sys.path" "${PYTHON}" -E -c
      "import os\nimport sys\nprefix, folder = sys.argv[1], os.path.join(sys.argv[1], sys.argv[2])\nsites = [p for p in sys.path if p.startswith(os.path.join(prefix, 'lib')) and os.path.basename(p) in ('site-packages', 'dist-packages')]\nprint('searched' if folder in sys.path else 'not searched', sites)\nassert folder in sys.path or not sites, (folder, sites)"
      "${INSTALL_PREFIX}" "${PYTHON_DIR}")
    message(STATUS "${INSTALL_PREFIX}/${PYTHON_DIR}: ${step_output}")
  endif()
endif()
file(REMOVE_RECURSE "${WORK_DIR}")

# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DPYTHON=... -DVERSION=... -P pip_install_test.cmake
#
# `pip install .` as the README gives it: the README's own command line (the
# one that makes a virtual environment .venv and installs the checkout into
# it), run from the checkout with .venv in WORK_DIR and the chosen
# interpreter for /usr/bin/python3; then the environment's interpreter imports
# the module from its own site-packages and computes a pinned value.  No
# index is asked: the build needs only installed packages.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(venv "${WORK_DIR}/.venv")

function(run_step what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${SOURCE_DIR}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

# The README's line, e.g.
#     /usr/bin/python3 -m venv --system-site-packages .venv && .venv/bin/pip install --no-build-isolation .
file(STRINGS "${SOURCE_DIR}/README.md" lines REGEX "^    /usr/bin/python3 -m venv .* && \\.venv/bin/pip install ")
list(LENGTH lines count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "README.md: expected one line '    /usr/bin/python3 -m venv ... && .venv/bin/pip install ...', found ${count}")
endif()
string(STRIP "${lines}" line)
if(NOT line MATCHES "^/usr/bin/python3 -m venv ([^&]*) && \\.venv/bin/pip install (.*)$")
  message(FATAL_ERROR "README.md: cannot read the install line: ${line}")
endif()
string(REPLACE " " ";" venv_arguments "${CMAKE_MATCH_1}")
string(REPLACE " " ";" pip_arguments "${CMAKE_MATCH_2}")
list(TRANSFORM venv_arguments REPLACE "^\\.venv$" "${venv}")
message(STATUS "README: ${line}")

# Offline and apart from the user's configuration and caches.
set(ENV{PIP_CONFIG_FILE} /dev/null)
set(ENV{PIP_NO_INDEX} 1)
set(ENV{PIP_DISABLE_PIP_VERSION_CHECK} 1)
set(ENV{PIP_NO_CACHE_DIR} 1)
set(ENV{PIP_NO_INPUT} 1)
unset(ENV{PYTHONPATH})
unset(ENV{PIP_FIND_LINKS})
set(ENV{VENV} "${venv}")

string(TIMESTAMP started "%s")
run_step("${PYTHON} -m venv" "${PYTHON}" -m venv ${venv_arguments})
run_step("${venv}/bin/pip install" "${venv}/bin/pip" install ${pip_arguments})
string(TIMESTAMP finished "%s")
math(EXPR seconds "${finished} - ${started}")
message(STATUS "venv and pip install: ${seconds} s")

# One statement a line: a semicolon would split the argument in CMake.
run_step("importing the module pip installed" "${venv}/bin/python" -c
  "import os\nimport sysconfig\nimport bubble\nwhere = os.path.dirname(bubble.__file__)\nassert where == sysconfig.get_path('platlib'), (where, sysconfig.get_path('platlib'))\nassert os.path.realpath(where).startswith(os.path.realpath(os.environ['VENV']) + os.sep), where\nprint(bubble.__version__)\nprint(bubble.chi0(frequencies=1, routes='direct').values['direct'][0, 0].real)")
if(NOT step_output MATCHES "^${VERSION}\n0.51320661157")
  message(FATAL_ERROR "the module pip installed printed:\n${step_output}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")

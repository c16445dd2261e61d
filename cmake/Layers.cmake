# The layering of the project, stated once.
#
# Every folder of sources, bottom first, with the folders its sources may
# include besides itself.  The library folders make the library `bubble`; the
# folders above them are its clients.  cmake/CheckLayers.cmake refuses, in
# every build, an include that this table does not allow; the build files of
# the folders take their sources' place in the library from it.
set(BUBBLE_LIBRARY_FOLDERS fft alloc linalg lattice lanes transforms dlr routes responses pairing api)
set(BUBBLE_CLIENT_FOLDERS storage programs command python bench tests)

set(BUBBLE_INCLUDES_fft "")
set(BUBBLE_INCLUDES_alloc "")
set(BUBBLE_INCLUDES_linalg "")
set(BUBBLE_INCLUDES_lattice linalg)
set(BUBBLE_INCLUDES_lanes "")
set(BUBBLE_INCLUDES_transforms lattice fft alloc)
set(BUBBLE_INCLUDES_dlr "")
set(BUBBLE_INCLUDES_routes linalg lattice transforms lanes dlr)
set(BUBBLE_INCLUDES_responses linalg lattice routes)
set(BUBBLE_INCLUDES_pairing linalg lattice transforms routes)
set(BUBBLE_INCLUDES_api linalg lattice routes responses pairing)

# The programs are built from the routes directly, at sizes fixed when they
# are built; the command and the Python module are clients of the public
# header (and of storage/, beside it).
set(BUBBLE_INCLUDES_programs lattice routes)
# storage/ (HDF5 files of results) is a client of the public header too, and
# the command and the module write and read their files through it.
set(BUBBLE_INCLUDES_storage api)
set(BUBBLE_INCLUDES_command api storage)
set(BUBBLE_INCLUDES_python api storage)
# bench/ and tests/ may include every folder of sources, never each other.
set(BUBBLE_INCLUDES_bench ${BUBBLE_LIBRARY_FOLDERS} storage programs command)
set(BUBBLE_INCLUDES_tests ${BUBBLE_LIBRARY_FOLDERS} storage programs command python)

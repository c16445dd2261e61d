"""The Python module `bubble` for `pip install .`: setuptools drives CMake.

pyproject.toml names setuptools as the build back end; this file gives it one
extension, `bubble`, whose build configures the project with CMake in a
temporary folder for the interpreter that runs pip (-DPython_EXECUTABLE),
builds the target bubble_python alone, and copies the module to where
setuptools packs the wheel.  Nothing is downloaded: with
`pip install --no-build-isolation .` the build uses the installed setuptools,
wheel, CMake, pybind11 and compiler (scripts/install-packages run).

The project's version is read from CMakeLists.txt, its one statement.
"""

import atexit
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    found = re.search(r"project\(\s*bubble\s+VERSION\s+([0-9][0-9.]*)", text)
    if not found:
        sys.exit("setup.py: no project(bubble VERSION ...) in CMakeLists.txt")
    return found.group(1)


class CMakeExtension(Extension):
    """An extension that CMake builds: no sources for setuptools to compile."""

    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    def build_extension(self, extension):
        destination = Path(self.get_ext_fullpath(extension.name)).resolve()
        cmake = shutil.which("cmake")
        if cmake is None:
            sys.exit("setup.py: cmake not found (scripts/install-packages run installs it)")
        jobs = self.parallel or os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or os.cpu_count() or 1
        with tempfile.TemporaryDirectory(prefix="bubble-pip-") as build:
            configure = [cmake, "-S", str(ROOT), "-B", build,
                         "-DCMAKE_BUILD_TYPE=Release",
                         f"-DPython_EXECUTABLE={sys.executable}",
                         "-DBUBBLE_BUILD_PYTHON=ON",
                         "-DBUBBLE_BUILD_TESTS=OFF",
                         "-DBUBBLE_BUILD_BENCH=OFF",
                         "-DBUBBLE_BUILD_COMMAND=OFF"]
            # Ninja, where it is installed, compiles the module's files while
            # the library builds (some 25 s against 32 s with make on 15
            # threads); make waits for the library first.
            if shutil.which("ninja") and "CMAKE_GENERATOR" not in os.environ:
                configure += ["-G", "Ninja"]
            self.announce("configuring: " + " ".join(configure), level=2)
            subprocess.run(configure, check=True)
            subprocess.run([cmake, "--build", build, "--target", extension.target,
                            "--parallel", str(jobs)], check=True)
            built = Path(build) / "python" / ("bubble" + sysconfig.get_config_var("EXT_SUFFIX"))
            if not built.is_file():
                found = sorted(p.name for p in (Path(build) / "python").glob("bubble*"))
                sys.exit(f"setup.py: CMake built {found}, not {built.name} for {sys.executable}")
            destination.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(built, destination)


# setuptools' own work files (build/, *.egg-info) go to a temporary folder
# too, so that a build leaves the checkout as it was and two builds of one
# checkout do not share files.
work = tempfile.mkdtemp(prefix="bubble-setuptools-")
atexit.register(shutil.rmtree, work, ignore_errors=True)
setup(
    version=project_version(),
    ext_modules=[CMakeExtension("bubble", target="bubble_python")],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": work}, "egg_info": {"egg_base": work}},
    zip_safe=False,
)

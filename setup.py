"""The extension module qevr._qevr, built by the project's own CMake build.

The metadata is in pyproject.toml; setuptools lays out the package's
Python files, stub and py.typed. What is left is here: the version, from
CMakeLists.txt, and a build_ext that configures CMake for the interpreter
running it, builds the target qevr_python alone (with the tools, the test
suite, the install rules and the packages left out) and puts the module
where setuptools puts extension modules. CMAKE_ARGS (split as a shell
would) adds options to the configure step.
"""

import os
import re
import shlex
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE_DIR = os.path.dirname(os.path.abspath(__file__))


def project_version() -> str:
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt"), encoding="utf-8") as lists:
        return re.search(r"project\(\w+\s+VERSION\s+([0-9.]+)", lists.read()).group(1)


class cmake_build_ext(build_ext):
    def build_extension(self, ext: Extension) -> None:
        build_dir = os.path.join(os.path.abspath(self.build_temp), "cmake")
        configure = [
            "cmake", "-S", SOURCE_DIR, "-B", build_dir,
            # Always for this interpreter, whichever one configured the
            # folder before.
            "--fresh",
            "-DCMAKE_BUILD_TYPE=Release",
            "-DQEVR_BUILD_PYTHON=ON",
            "-DQEVR_BUILD_TOOLS=OFF",
            "-DQEVR_BUILD_TESTS=OFF",
            "-DQEVR_INSTALL=OFF",
            f"-DPython3_EXECUTABLE={sys.executable}",
        ]
        try:
            import pybind11  # the one pip installs; else CMake finds the system's
            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass
        configure += shlex.split(os.environ.get("CMAKE_ARGS", ""))
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", build_dir, "--target", "qevr_python",
                        "--parallel", str(os.cpu_count() or 1)], check=True)
        destination = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(destination), exist_ok=True)
        self.copy_file(os.path.join(build_dir, "python", "qevr", os.path.basename(destination)),
                       destination)


setup(
    version=project_version(),
    ext_modules=[Extension("qevr._qevr", sources=[])],
    cmdclass={"build_ext": cmake_build_ext},
)

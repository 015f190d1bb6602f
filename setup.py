"""The package metastock for setuptools: its files in python/metastock and
the extension module metastock._metastock (pyproject.toml holds the
package's metadata).

The extension is compiled from the binding's sources, python/*.cpp, and the
library's sources that the CMake build uses on this system, and carries the
version of CMake's project() as METASTOCK_VERSION, as the CMake build gives
it, so that both builds make the same package.
"""

import os
import re
import sys
from pathlib import Path

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

TOP = Path(__file__).resolve().parent


def project_version():
    """The VERSION of project(metastock ...) in the top-level CMakeLists.txt."""
    text = (TOP / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"^\s*project\s*\(\s*metastock\b[^)]*?\bVERSION\s+([0-9]+(?:\.[0-9]+)*)", text, re.M | re.I)
    if not match:
        raise SystemExit("setup.py: no project(metastock VERSION ...) in CMakeLists.txt")
    return match.group(1)


def binding_sources():
    """The extension's own sources, python/*.cpp, relative to this folder."""
    return [path.relative_to(TOP).as_posix() for path in sorted((TOP / "python").glob("*.cpp"))]


def library_sources():
    """The library's sources, relative to this folder as setuptools wants
    them: those of src/metastock and src/metastock/platform, with the file stream's
    system calls of this system (Win32 on Windows, POSIX elsewhere)."""
    unused = "ClassesPosix.cpp" if sys.platform == "win32" else "ClassesWin32.cpp"
    sources = sorted((TOP / "src" / "metastock").glob("*.cpp")) + sorted(
        (TOP / "src" / "metastock" / "platform").glob("*.cpp")
    )
    return [path.relative_to(TOP).as_posix() for path in sources if path.name != unused]


VERSION = project_version()

# Compiles the library's files side by side, on every core unless
# METASTOCK_BUILD_JOBS says how many. Every file is compiled again when the
# extension is: an object left by an earlier build may predate a header.
ParallelCompile("METASTOCK_BUILD_JOBS", needs_recompile=lambda obj, src: True).install()

# Relative paths: setuptools refuses absolute ones, so the build runs from here.
os.chdir(TOP)
# What the build writes goes to build-python/, beside CMake's build folders
# and ignored by git like them, not into CMake's build/ or into python/.
BUILD_BASE = "build-python"
os.makedirs(BUILD_BASE, exist_ok=True)

setup(
    version=VERSION,
    package_dir={"": "python"},
    packages=["metastock"],
    package_data={"metastock": ["__init__.pyi", "py.typed"]},
    zip_safe=False,
    ext_modules=[
        Pybind11Extension(
            "metastock._metastock",
            binding_sources() + library_sources(),
            include_dirs=["src"],
            define_macros=[("METASTOCK_VERSION", f'"{VERSION}"')],
            depends=[
                path.relative_to(TOP).as_posix()
                for path in sorted(TOP.glob("src/**/*.h")) + sorted(TOP.glob("python/*.h"))
            ],
            cxx_std=20,
        )
    ],
    cmdclass={"build_ext": build_ext},
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
)

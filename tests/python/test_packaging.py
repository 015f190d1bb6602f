"""The package built by setuptools (pyproject.toml, setup.py) from a copy of
the sources, as pip and python -m build make it offline, against the CMake
build's package."""

import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import metastock
from conftest import files

TOP = pathlib.Path(__file__).resolve().parents[2]
# What the setuptools build reads: the files at the top and the folders of
# sources, without anything a build left in them.
SOURCES = ["pyproject.toml", "setup.py", "MANIFEST.in", "CMakeLists.txt", "README.md", "src", "python"]
LEFTOVERS = shutil.ignore_patterns("__pycache__", "*.egg-info", "build*", "*.so")

PRICES = {
    "date": ["2005-03-15", "2005-03-16", "NaT", "2005-04-01"],
    "open": [12.25, 13.0, 0.5, 1.0],
    "high": [13.0, 13.5, 2.0, 2.0],
    "low": [12.0, 12.5, 0.25, 0.75],
    "close": [12.5, 13.25, 1.5, 1.75],
    "volume": [1e6, 2.5e5, 0.0, 42.0],
    "open_interest": [0.0, 7.0, 0.0, 3.0],
}

# Run by the venv's interpreter: where metastock comes from, its versions,
# and a database written and read back.
PROBE = textwrap.dedent(
    """
    import importlib.metadata, json, sys
    import numpy as np
    import metastock

    directory, prices = sys.argv[1], json.loads(sys.argv[2])
    prices["date"] = np.array(prices["date"], dtype="datetime64[D]")
    metastock.write_database(directory, [{"name": "ACME CORP", "symbol": "ACM", "fields": 7, "prices": prices}])
    back = metastock.read_prices(directory, "ACM")
    print(json.dumps({
        "file": metastock.__file__,
        "metadata_version": importlib.metadata.version("metastock"),
        "version": getattr(metastock, "__version__", None),
        "prices": {key: [str(v) for v in values] for key, values in back.items()},
    }))
    """
)


def cmake_version():
    """The project version that CMake read from project() (CMAKE_PROJECT_VERSION)."""
    cache = pathlib.Path(os.environ["METASTOCK_BUILD_DIR"], "CMakeCache.txt").read_text()
    match = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.+)$", cache, re.M)
    assert match, "no CMAKE_PROJECT_VERSION in CMakeCache.txt"
    return match.group(1)


def run(command, cwd):
    """Runs a build or install command outside the repository, offline and
    without the test's PYTHONPATH (which points at the CMake build)."""
    env = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    env.update(PIP_CONFIG_FILE=os.devnull, PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_INPUT="1")
    done = subprocess.run([str(c) for c in command], cwd=cwd, env=env, capture_output=True, text=True)
    assert done.returncode == 0, f"{command} failed:\n{done.stdout[-4000:]}\n{done.stderr[-4000:]}"
    return done.stdout


def venv(path):
    """A venv of this interpreter that sees the system's packages (NumPy)."""
    run([sys.executable, "-m", "venv", "--system-site-packages", path], cwd=path.parent)
    return path / "bin" / "python"


def package_files(package):
    return {p.name: p for p in package.iterdir() if p.name != "__pycache__"}


def build_tools_missing():
    """Whether this interpreter lacks a module that building the package or a
    venv needs; tried in a child so that setuptools stays out of this process."""
    modules = "import build, setuptools, pybind11, wheel, ensurepip"
    return subprocess.run([sys.executable, "-c", modules], capture_output=True).returncode != 0


@pytest.mark.skipif(
    build_tools_missing(),
    reason="building the package needs Python's build, setuptools, pybind11, wheel and venv "
    "(apt install python3-build python3-setuptools python3-pybind11 python3-wheel python3-venv)",
)
def test_wheel_and_pip_install_give_the_cmake_package(tmp_path):
    source = tmp_path / "source"
    source.mkdir()
    for name in SOURCES:
        if (TOP / name).is_dir():
            shutil.copytree(TOP / name, source / name, ignore=LEFTOVERS)
        else:
            shutil.copy2(TOP / name, source / name)

    # python -m build compiles the extension. pip install of the same folder
    # then goes through all of pip's build of a source tree, but finds the
    # extension in build-python/ newer than every source and header and
    # keeps it, so the library is compiled once.
    run([sys.executable, "-m", "build", "--wheel", "--no-isolation", "--outdir", tmp_path / "dist", source], tmp_path)
    wheels = list((tmp_path / "dist").glob("*.whl"))
    assert [w.name.split("-")[:2] for w in wheels] == [["metastock", cmake_version()]]

    pip_install = ["-m", "pip", "install", "--no-index", "--no-cache-dir", "--no-build-isolation"]
    from_wheel = venv(tmp_path / "wheel-venv")
    run([from_wheel, *pip_install, wheels[0]], tmp_path)
    from_source = venv(tmp_path / "source-venv")
    run([from_source, *pip_install, source], tmp_path)

    # The CMake build's package (PYTHONPATH of this test) writes the same
    # database, byte for byte.
    expected = tmp_path / "cmake-db"
    prices = {**PRICES, "date": np.array(PRICES["date"], dtype="datetime64[D]")}
    metastock.write_database(expected, [{"name": "ACME CORP", "symbol": "ACM", "fields": 7, "prices": prices}])
    back = metastock.read_prices(expected, "ACM")
    for key, values in PRICES.items():
        np.testing.assert_array_equal(back[key], np.array(values, dtype=back[key].dtype), err_msg=key)
    assert getattr(metastock, "__version__", cmake_version()) == cmake_version()
    expected_prices = {key: [str(v) for v in values] for key, values in back.items()}
    cmake_package = package_files(pathlib.Path(metastock.__file__).parent)

    for python in (from_wheel, from_source):
        database = tmp_path / f"{python.parents[1].name}-db"
        probe = json.loads(run([python, "-c", PROBE, database, json.dumps(PRICES)], cwd=tmp_path))
        installed = pathlib.Path(probe["file"]).parent
        assert installed.is_relative_to(python.parents[1]), probe["file"]
        assert probe["metadata_version"] == cmake_version()
        assert probe["version"] == getattr(metastock, "__version__", None)
        assert probe["prices"] == expected_prices
        assert files(database) == files(expected)

        # The same files as the CMake build's package, the Python ones the same bytes.
        ours = package_files(installed)
        assert ours.keys() == cmake_package.keys()
        for name in ("__init__.py", "__init__.pyi", "py.typed"):
            assert ours[name].read_bytes() == cmake_package[name].read_bytes(), name

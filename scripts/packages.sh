# Sourced by run.sh, test.sh and scripts/screenshot.sh: installs the Debian
# packages the project needs, asking apt only when one of them is missing.

# What building the app and the tool needs (run.sh, scripts/screenshot.sh).
# qt6-charts-dev needs Qt6OpenGL's CMake files without depending on their
# package, so libqt6opengl6-dev is named here.
PACKAGES=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev libcli11-dev fonts-wine
)

# What building and running every test, benchmark and fuzzer needs besides
# (test.sh).
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  pybind11-dev python3-dev python3-numpy python3-pandas python3-pytest
  # The Python package built by setuptools (pyproject.toml) and installed by
  # pip, offline, and mypy to check code against its stubs.
  python3-setuptools python3-pybind11 python3-wheel python3-build python3-pip python3-venv python3-mypy
  # A virtual X display and a window manager, for the test of the app's
  # windows under real frames (tests/app/with-window-manager.sh).
  xvfb openbox
  # Kills of the tool at each of its system calls, by fault injection
  # (tests/cli/SystemCallKillTest.cpp).
  strace
)

# What the Windows stage of test.sh needs: the MinGW-w64 compiler, Wine to
# run its programs, and GoogleTest's sources to build for Windows.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine64 googletest)

ensure_packages() {
  local missing=()
  for p in "${PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "Missing packages (${missing[*]}); run as root to install them." >&2; return 1; }
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

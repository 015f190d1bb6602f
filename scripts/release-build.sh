# Sourced by run.sh and scripts/screenshot.sh: configures the Release build
# in build-release/ (the app and the tool, no tests) and builds the targets
# given.
release_build() {
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DMETASTOCK_BUILD_TESTS=OFF -DMETASTOCK_BUILD_BENCH=OFF -DMETASTOCK_BUILD_PYTHON=OFF
  cmake --build build-release --target "$@"
}

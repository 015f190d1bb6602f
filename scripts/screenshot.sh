#!/usr/bin/env bash
# Draws the main window, with the sample database listed and one security's
# prices shown, into docs/screenshot.png (the README's picture). Needs no
# display: the window is drawn on Qt's offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages
source scripts/release-build.sh
release_build metastock-screenshot
mkdir -p docs
QT_QPA_PLATFORM=offscreen build-release/app/metastock-screenshot docs/screenshot.png
echo "Wrote docs/screenshot.png"

#!/usr/bin/env bash
# Draws the main window, with the sample database listed and one security's
# prices shown, into docs/screenshot.png, and the chart of that security
# into docs/chart.png (the README's pictures). Needs no display: both are
# drawn on Qt's offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages
source scripts/release-build.sh
release_build metastock-screenshot metastock-gui
mkdir -p docs
QT_QPA_PLATFORM=offscreen build-release/app/metastock-screenshot docs/screenshot.png
build-release/app/metastock-gui --chart build-release/app CSTF -o docs/chart.png --size 900x500
echo "Wrote docs/screenshot.png and docs/chart.png"

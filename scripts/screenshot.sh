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
release_build metastock-sample metastock-screenshot metastock-gui
mkdir -p docs
# The window shows the sample database in a plain folder of the home folder,
# ~/prices, rather than in this checkout's build folder: the window runs with
# a home folder of its own, made for the run and removed after it, and reads
# the database written there. The write box says ~/ for that home folder, so
# that the picture names no folder of this machine. (The window takes a
# leading ~ as the home folder, hence the quotes.)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir "$home/prices"
build-release/app/metastock-sample "$home/prices"
# shellcheck disable=SC2088
HOME=$home QT_QPA_PLATFORM=offscreen build-release/app/metastock-screenshot docs/screenshot.png '~/prices/' '~/'
build-release/app/metastock-gui --chart build-release/app CSTF -o docs/chart.png --size 900x500
echo "Wrote docs/screenshot.png and docs/chart.png"

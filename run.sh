#!/usr/bin/env bash
# Builds the desktop app in Release and starts it. On a fresh Debian machine,
# run as root: it installs the packages that are missing first.
set -euo pipefail
cd "$(dirname "$0")"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  cat >&2 <<'MESSAGE'
run.sh: there is no display (DISPLAY and WAYLAND_DISPLAY are both empty), so
the window cannot be shown. Run ./run.sh inside a desktop session, or over
"ssh -X" from one. Without a display, ./test.sh builds and tests everything
and scripts/screenshot.sh draws the window into docs/screenshot.png.
MESSAGE
  exit 1
fi
source scripts/packages.sh
# Qt draws on X11 out of the box; a Wayland-only session needs its plugin.
if [[ -z "${DISPLAY:-}" ]]; then ensure_packages qt6-wayland; else ensure_packages; fi
source scripts/release-build.sh
release_build metastock-gui metastock_sample_database
exec build-release/app/metastock-gui "$@"

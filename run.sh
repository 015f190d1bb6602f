#!/usr/bin/env bash
# Builds the desktop app in Release and starts it. On a fresh Debian machine,
# run as root: it installs the packages that are missing first. Without a
# display it shows the sample database through the command-line tool instead
# and exits with status 1.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
# Qt draws on X11 out of the box; a Wayland-only session needs its plugin.
if [[ -z "${DISPLAY:-}" && -n "${WAYLAND_DISPLAY:-}" ]]; then ensure_packages qt6-wayland; else ensure_packages; fi
source scripts/release-build.sh
release_build metastock-gui metastock_sample_database metastock_cli

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  sample=build-release/app/
  tool=build-release/cli/metastock
  first=$("$tool" list --csv "$sample" | awk -F, 'NR == 2 { print $3 }')
  echo "The sample database, listed by the command-line tool ($tool list $sample):"
  "$tool" list "$sample"
  echo
  echo "The prices of $first ($tool rates $sample $first), first 20 rows:"
  "$tool" rates "$sample" "$first" | sed -n "1,21p"
  cat >&2 <<'MESSAGE'

run.sh: there is no display (DISPLAY and WAYLAND_DISPLAY are both empty), so
the window cannot be shown. Run ./run.sh inside a desktop session, or over
"ssh -X" from one. Without a display, build-release/cli/metastock reads and
writes databases (see README.md), ./test.sh builds and tests everything, and
scripts/screenshot.sh draws the window into docs/screenshot.png.
MESSAGE
  exit 1
fi
exec build-release/app/metastock-gui "$@"

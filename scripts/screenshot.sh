#!/usr/bin/env bash
# Pictures of the program's window on a virtual display.
#
#   scripts/screenshot.sh [program] [output.png]
#       starts the program and saves a picture of the screen (with imagemagick's import,
#       else with the build's screen-grab);
#   scripts/screenshot.sh --previews [output folder] [build folder]
#       one picture per preview kind (an HTML message, a plain-text and an RTF-only
#       message, an appointment, a contact, a distribution list) and the idle window, as
#       the screen tests see them on the shared samples; no imagemagick needed.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--previews" ]; then
  out=${2:-screenshots}
  build=${3:-build}
  cmake --build "$build" --target gui_screen_tests
  mkdir -p "$out"
  out=$(cd "$out" && pwd)
  PELLITON_SCREENSHOT_DIR="$out" xvfb-run -a -s "-screen 0 1600x1000x24" "$build/tests/app/gui_screen_tests" \
    --gtest_filter='Screen.EveryPreviewKindShowsItsBody:Screen.StopLooksEnabledOnlyWhileRunning' >/dev/null 2>&1 ||
    echo "a screen test failed: the pictures show what went wrong" >&2
  ls "$out"/*.png
  exit 0
fi

program=${1:-build/release/app/pelliton}
out=${2:-screenshot.png}
sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" "$sandbox/tmp"
export HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/home/.config" TMPDIR="$sandbox/tmp"
if command -v import >/dev/null; then
  grab="import -window root"
else
  grab="$(dirname "$program")/../tests/app/screen-grab"
  [ -x "$grab" ] || grab=build/tests/app/screen-grab
fi
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  "$1" & pid=$!
  sleep "${SHOT_DELAY:-4}"
  $3 "$2"
  kill "$pid"
' _ "$program" "$out" "$grab"
echo "saved $out"

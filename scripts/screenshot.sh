#!/usr/bin/env bash
# Pictures of the program's window on a virtual display.
#
#   scripts/screenshot.sh [program] [output.png] [WIDTHxHEIGHT]
#       starts the program and saves a picture of the screen (with imagemagick's import,
#       else with the build's screen-grab);
#   scripts/screenshot.sh --previews [output folder] [build folder] [WIDTHxHEIGHT]
#       one picture per preview kind (an HTML message, a plain-text and an RTF-only
#       message, an appointment, a contact, a distribution list), an XHTML message, a
#       long contact value, a contact's rows past the list's end, a long sender, the
#       attachment strip, Help and the idle window, each after a run and a preview as the
#       screen tests see them; no imagemagick needed.
# The virtual screen is 1600x1000 unless a size is given (1366x768 for a small laptop);
# the window fills it, as it starts on a real one.
set -euo pipefail
cd "$(dirname "$0")/.."

size_ok() { [[ "$1" =~ ^[0-9]+x[0-9]+$ ]] || { echo "size must be WIDTHxHEIGHT, not $1" >&2; exit 2; }; }

if [ "${1:-}" = "--previews" ]; then
  out=${2:-screenshots}
  build=${3:-build}
  size=${4:-1600x1000}
  size_ok "$size"
  cmake --build "$build" --target gui_screen_tests
  mkdir -p "$out"
  out=$(cd "$out" && pwd)
  tests='Screen.EveryPreviewKindShowsItsBody:Screen.StopLooksEnabledOnlyWhileRunning:Screen.XhtmlMessageShowsItsBody'
  tests+=':Screen.ValueColumnFillsTheListAndShowsALongValue:Screen.AttachmentStripKeepsItsScrollBarInView'
  tests+=':Screen.NameValueListKeepsItsScrollBarInView:Screen.LongHeaderLinesEndInAnEllipsisWithTheWholeTextInATooltip'
  tests+=':Input.AttachmentStripCountsAndMarksWhatCouldNotBeRead:Input.HelpShowsTheUsersGuideFormatted'
  PELLITON_SCREENSHOT_DIR="$out" timeout 900 xvfb-run -a -s "-screen 0 ${size}x24" \
    "$build/tests/app/gui_screen_tests" --gtest_filter="$tests" >/dev/null 2>&1 ||
    echo "a screen test failed: the pictures show what went wrong" >&2
  ls "$out"/*.png
  exit 0
fi

program=${1:-build/release/app/pelliton}
out=${2:-screenshot.png}
size=${3:-1600x1000}
size_ok "$size"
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
xvfb-run -a -s "-screen 0 ${size}x24" bash -c '
  "$1" & pid=$!
  sleep "${SHOT_DELAY:-4}"
  $3 "$2"
  kill "$pid"
' _ "$program" "$out" "$grab"
echo "saved $out"

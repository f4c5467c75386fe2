#!/bin/sh
# Renders the main window offscreen to docs/window-en.png and docs/window-zh.png.
#   usage: tools/render-window.sh <build folder>
# The picture comes from <build folder>/tools/render-window (a test build:
# build-test by default), which shows the window on a device folder of its
# own with COM3 present.
set -eu
build=${1:-build-test}
here=$(cd "$(dirname "$0")/.." && pwd)
program="$build/tools/render-window"
[ -x "$program" ] || { echo "render-window: $program not found; build first" >&2; exit 1; }
mkdir -p "$here/docs"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
"$program" "$here/docs/window-en.png"
"$program" "$here/docs/window-zh.png" --chinese
echo "wrote $here/docs/window-en.png and $here/docs/window-zh.png"

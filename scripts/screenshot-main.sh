#!/usr/bin/env bash
# Saves a picture of the main window with the sample CPU and flash trees and a chosen
# flash chip (Am29LV160DB at $FFE00000) filling the sector grid.
# Usage: scripts/screenshot-main.sh [output.png] [build dir]
# Renders offscreen by default; set SCREENSHOT_PLATFORM=xvfb to render under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-build/screenshots/main-window.png}")"
build="${2:-build/release}"
mkdir -p "$(dirname "$out")"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug
fi
cmake --build "$build" --target test_app bh_data >/dev/null
cd "$build/bin"
run=(./test_app --gtest_filter=MainWindowTest.Screenshot)
if [ "${SCREENSHOT_PLATFORM:-offscreen}" = xvfb ]; then
  BH_SCREENSHOT="$out" QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" "${run[@]}"
else
  BH_SCREENSHOT="$out" QT_QPA_PLATFORM=offscreen "${run[@]}"
fi
echo "Saved $out"

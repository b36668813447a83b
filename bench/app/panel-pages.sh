#!/usr/bin/env bash
# The control panel's cost page by page on a virtual desktop (private Xvfb with openbox, Mesa's
# software OpenGL): for the sign-in page, the pet page, the pet asleep in the room, the profile,
# the skills, the wallpapers, the settings and the generation page, then the minimised and the
# hidden panel, the CPU time of the whole program (% of one core, the demo pet beside the panel
# included) and the renders per second of the panel and of all windows, after each page settled.
#
#   bench/app/panel-pages.sh [--seconds N] [--settle N] [--explain] [--grab DIR] [page ...]
#
# Builds an optimised build without sanitizers in build/bench (HOVERKIN_BENCH_DIR) first. The run
# gets a private home and fresh data; it talks to the local fake backend only.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${HOVERKIN_BENCH_DIR:-build/bench}"
if [[ -z ${HOVERKIN_BENCH_NO_BUILD:-} ]]; then
  scripts/setup
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHOVERKIN_SANITIZE=OFF -DHOVERKIN_BUILD_TESTS=OFF \
    -DHOVERKIN_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target bench_panel_pages --parallel "${HOVERKIN_BENCH_JOBS:-$(nproc)}"
fi
command -v openbox >/dev/null || { echo "needs openbox (scripts/setup installs it)"; exit 1; }
export QT_MEDIA_BACKEND=ffmpeg QT_LOGGING_RULES='*.debug=false'
cmake/run-isolated.sh cmake/run-with-xvfb.sh bash -c \
  'openbox --sm-disable >/dev/null 2>&1 & wm=$!; sleep 1; "$@"; rc=$?; kill $wm; exit $rc' panel-pages \
  "$build/bench/app/bench_panel_pages" "$@"

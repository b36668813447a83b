#!/usr/bin/env bash
# Figures of the Hoverkin program with the built-in demo pet on a virtual desktop (Xvfb): the time
# from process start to "event_loop_entered" and to the first composed pet frame (median of
# RUNS runs), CPU time per second and resident memory of a roaming pet after 60 s (and after
# SOAK_SECONDS when that is longer), and the cost of one 33 ms runtime tick with its hit test.
#
#   bench/app/desktop-pet.sh                      5 start-ups, 60 s of roaming
#   RUNS=7 SOAK_SECONDS=1200 bench/app/desktop-pet.sh   memory and CPU every two minutes for 20 min
#
# Builds an optimised build without sanitizers in build/bench (HOVERKIN_BENCH_DIR) first. Every
# run gets a private home and a fresh data root; nothing of the user's own data is touched.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup
build="${HOVERKIN_BENCH_DIR:-build/bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHOVERKIN_SANITIZE=OFF -DHOVERKIN_BUILD_TESTS=OFF \
  -DHOVERKIN_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target Hoverkin hoverkin_desktop_pet_probe bench_desktop_pet_tick \
  --parallel "${HOVERKIN_BENCH_JOBS:-$(nproc)}"

isolated=cmake/run-isolated.sh
xvfb=cmake/run-with-xvfb.sh
export QT_MEDIA_BACKEND=ffmpeg QT_LOGGING_RULES='*.debug=false'
echo "== the program with the demo pet"
"$isolated" "$xvfb" "$build/bench/app/hoverkin_desktop_pet_probe" "$(pwd)/$build/bin/Hoverkin" \
  --runs "${RUNS:-5}" --soak "${SOAK_SECONDS:-60}"
echo "== one runtime tick with its hit test"
"$isolated" "$xvfb" "$build/bench/app/bench_desktop_pet_tick" "$@"

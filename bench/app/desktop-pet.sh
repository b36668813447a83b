#!/usr/bin/env bash
# Figures of the Hoverkin program with the built-in demo pet on a virtual desktop (Xvfb with
# openbox and Mesa's software OpenGL), the same figures for the same user path as a check from
# outside the project would take:
#   start-up: "event_loop_entered" after process start, the click on "开始体验" to the first composed
#             pet frame, and a signed-in user's first pet frame after start (medians of RUNS runs);
#   pet, panel, hidden, walking, held: CPU of the whole process (% of one core over WINDOW_SECONDS
#             after 15 s of settling), RSS and its anonymous part, renders per second of all windows
#             and the busiest threads: the pet alone (panel minimised), the panel left open on the
#             sign-in page, the pet hidden, the pet alone with its desktop walk on, and the pet
#             holding its last frame while the system is about to sleep (a login manager stand-in
#             on a private system bus announces it);
#   then the cost of one 33 ms runtime tick with its hit test (bench_desktop_pet_tick).
#
#   bench/app/desktop-pet.sh                                  5 start-ups of each kind, 60 s per mode
#   RUNS=3 MODES=pet bench/app/desktop-pet.sh                 fewer start-ups, the pet mode only
#   SOAK_SECONDS=1200 bench/app/desktop-pet.sh                the pet mode again every two minutes for 20 min
#
# Builds an optimised build without sanitizers in build/bench (HOVERKIN_BENCH_DIR) first. Every
# run gets a private home and a fresh data root; nothing of the user's own data is touched. The
# signed-in runs talk to the project's local fake backend on 127.0.0.1 only.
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
"$isolated" "$xvfb" sh -c '
  command -v openbox >/dev/null && { openbox >/dev/null 2>&1 & sleep 1; }
  exec "$@"' probe "$build/bench/app/hoverkin_desktop_pet_probe" "$(pwd)/$build/bin/Hoverkin" \
  --runs "${RUNS:-5}" --window "${WINDOW_SECONDS:-60}" --soak "${SOAK_SECONDS:-0}" --modes "${MODES:-pet,panel,hidden,walking,held}"
echo "== one runtime tick with its hit test"
"$isolated" "$xvfb" "$build/bench/app/bench_desktop_pet_tick" "$@"

#!/usr/bin/env bash
# Memory of the Hoverkin program while the demo pet roams and gazes after the cursor: a fresh data
# root, "开始体验" clicked on the onboarding page, the panel minimised, then for MINUTES minutes the
# cursor circles the pet for a few seconds and rests (a sitting pet gazes after a moving cursor; the
# gaze ends once the cursor rests). Prints the resident and anonymous memory after start, while the
# first gaze shows, after it has handed back to video and every SAMPLE seconds, with the number of
# gazes seen.
#
#   bench/app/pet-memory.sh [path/to/Hoverkin]          10 minutes, a sample every 30 s
#   MINUTES=60 SAMPLE=120 bench/app/pet-memory.sh       an hour, for growth
#
# Without a path it builds an optimised build without sanitizers in build/bench (HOVERKIN_BENCH_DIR).
# Runs on a private Xvfb with openbox and Mesa's software OpenGL; nothing of the user's own data is
# touched. MALLOC_* and other environment variables pass through to the program.
set -u
cd "$(dirname "$0")/../.."
exe=${1:-}
if [[ -z $exe ]]; then
  build="${HOVERKIN_BENCH_DIR:-build/bench}"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHOVERKIN_SANITIZE=OFF -DHOVERKIN_BUILD_TESTS=OFF \
    -DHOVERKIN_BUILD_BENCH=ON >/dev/null || exit 1
  cmake --build "$build" --target Hoverkin --parallel "${HOVERKIN_BENCH_JOBS:-4}" >/dev/null || exit 1
  exe=$build/bin/Hoverkin
fi
minutes=${MINUTES:-10}; sample=${SAMPLE:-30}
for p in Xvfb:xvfb openbox:openbox xdotool:xdotool xwininfo:x11-utils; do
  command -v "${p%%:*}" >/dev/null || { echo "needs ${p##*:} (apt-get install ${p##*:})"; exit 1; }
done

d=$(mktemp -d -t pet-memory.XXXXXX); mkdir -p "$d/data" "$d/home" "$d/run"; chmod 700 "$d/run"
fdfile=$d/display
exec 3>"$fdfile"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp +extension GLX >/dev/null 2>&1 & xpid=$!
exec 3>&-
for _ in $(seq 1 200); do [[ -s $fdfile ]] && break; sleep 0.05; done
export DISPLAY=:$(tr -d '\n' <"$fdfile")
openbox >/dev/null 2>&1 & ob=$!
QT_MEDIA_BACKEND=ffmpeg XDG_RUNTIME_DIR=$d/run HOME=$d/home ${HOVERKIN_WRAPPER:-} "$exe" --data-root="$d/data" >"$d/out.log" 2>&1 & pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; kill $ob $xpid 2>/dev/null; wait 2>/dev/null; [[ -n ${KEEP_LOG:-} ]] && echo "log: $d/out.log" || rm -rf "$d"' EXIT

memory() {
  awk '/^VmRSS/ {r = $2} /^RssAnon/ {a = $2} END {printf "RSS %4d MiB, anonymous %4d MiB", r / 1024, a / 1024}' \
    "/proc/$pid/status"
}
gazes() { grep -c "\"clip\":\"mouse_follow\"" "$d/out.log" 2>/dev/null || true; }
report() { printf '%-28s %s; gazes %s\n' "$1" "$(memory)" "$(gazes)"; }

panel=""
for _ in $(seq 1 60); do sleep 0.5; panel=$(xdotool search --name "悬宠小伴" 2>/dev/null | head -1); [[ -n $panel ]] && break; done
[[ -n $panel ]] || { echo "no panel window appeared"; tail -20 "$d/out.log"; exit 1; }
sleep 3; xdotool mousemove --window "$panel" 720 440 click 1; sleep 4
xdotool windowminimize "$panel"
xdotool mousemove 5 5
sleep 15
pet=$(xwininfo -root -tree | awk '/256x256/ {print $1; exit}')
[[ -n $pet ]] || { echo "no pet window after onboarding"; tail -20 "$d/out.log"; exit 1; }
report "after start"

# Circles the cursor around the pet's centre for about four seconds.
circle() {
  local geometry x y w h cx cy point
  geometry=$(xwininfo -id "$pet" 2>/dev/null) || return
  x=$(awk '/Absolute upper-left X/ {print $NF}' <<<"$geometry"); y=$(awk '/Absolute upper-left Y/ {print $NF}' <<<"$geometry")
  w=$(awk '/Width:/ {print $NF}' <<<"$geometry"); h=$(awk '/Height:/ {print $NF}' <<<"$geometry")
  cx=$((x + w / 2)); cy=$((y + h / 2))
  for step in $(seq 0 10 720); do
    # (A command substitution, not a process substitution: bash can hang waiting for the latter.)
    point=$(awk -v s="$step" -v cx="$cx" -v cy="$cy" -v r="$w" \
      'BEGIN {a = s * 3.14159265 / 180; printf "%d %d\n", cx + r * cos(a), cy + r * sin(a)}')
    xdotool mousemove ${point}; sleep 0.05
  done
}

start=$(date +%s); next=$((start + sample)); first_reported=0
while (( $(date +%s) - start < minutes * 60 )); do
  circle
  if (( first_reported == 0 && $(gazes) > 0 )); then report "during the first gaze"; fi
  sleep 16   # the cursor rests: a gaze ends after ten still seconds and hands back to video
  if (( first_reported == 0 && $(gazes) > 0 )); then report "after the first gaze"; first_reported=1; fi
  now=$(date +%s)
  if (( now >= next )); then report "after $(( (now - start) / 60 )) min $(( (now - start) % 60 )) s"; next=$((next + sample)); fi
done
report "end ($minutes min)"

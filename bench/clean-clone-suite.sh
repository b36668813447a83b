#!/usr/bin/env bash
# The whole suite as CI meets it: a fresh clone of the committed tree runs scripts/test (setup,
# ASan and UBSan build, every test) pinned to two cores of its own, each of them held busy by a
# loop beside it, so every test runs at about half speed, as on a loaded two-core CI machine.
# Prints the time of the whole run, of the build and of the tests, the slowest tests and any
# failure; the clone and its log stay for a look afterwards.
#
#   bench/clean-clone-suite.sh                       cores 0 and 1, loaded
#   CORES=2,3 bench/clean-clone-suite.sh             two other cores (for a second run beside it)
#   LOAD=0 bench/clean-clone-suite.sh                the two cores without the busy loops
#   RUNS=2 bench/clean-clone-suite.sh                two runs in a row, each from its own clone
#
# The clone shares the user's ccache (CCACHE_DIR) unless it is set to an empty directory, which
# makes the build cold.
set -euo pipefail
source_tree="$(cd "$(dirname "$0")/.." && pwd)"
cores="${CORES:-0,1}"
load="${LOAD:-1}"
runs="${RUNS:-1}"
work="${CLONE_ROOT:-$(mktemp -d /tmp/hoverkin-clean-clone.XXXXXX)}"

busy=()
stop_load() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  busy=()
}
trap stop_load EXIT

status=0
for run in $(seq 1 "$runs"); do
  clone="$work/run$run"
  log="$work/run$run.log"
  rm -rf "$clone"
  git clone --quiet "$source_tree" "$clone"
  echo "== run $run: $(git -C "$clone" log --oneline -1) in $clone on cores $cores$([ "$load" = 1 ] && echo ', loaded')"
  if [ "$load" = 1 ]; then
    for core in ${cores//,/ }; do
      taskset -c "$core" sh -c 'while :; do :; done' &
      busy+=("$!")
    done
  fi
  start=$(date +%s)
  set +e
  (cd "$clone" && taskset -c "$cores" scripts/test) >"$log" 2>&1
  rc=$?
  set -e
  end=$(date +%s)
  stop_load

  tests=$(sed -n 's/^Total Test time (real) = *\([0-9.]*\) sec$/\1/p' "$log")
  if [ -n "$tests" ]; then
    echo "exit $rc; whole run $((end - start)) s; tests $tests s; setup and build about $(( (end - start) - ${tests%.*} )) s"
  else
    echo "exit $rc; whole run $((end - start)) s; the tests did not run"
  fi
  grep -E '^[0-9]+% tests passed' "$log" || echo "no test summary (see $log)"
  echo "slowest tests:"
  grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: ' "$log" \
    | sed -E 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/' | sort -rn | head -8 | sed 's/^/  /'
  grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*(Failed|Timeout|Exception|Not Run)' "$log" | sed 's/^/  failed: /' || true
  [ "$rc" = 0 ] || status=1
done
echo "log and clone: $work"
exit $status

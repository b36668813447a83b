#!/usr/bin/env bash
# Runs one command under a private Xvfb server (24-bit, 1920x1080) on a free display number.
set -u
fdfile=$(mktemp)
exec 3>"$fdfile"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset +extension GLX +extension RENDER >/dev/null 2>&1 &
xpid=$!
display=""
for _ in $(seq 1 200); do
  display=$(tr -d '\n' < "$fdfile")
  [ -n "$display" ] && break
  sleep 0.05
done
exec 3>&-
rm -f "$fdfile"
if [ -z "$display" ]; then
  echo "run-with-xvfb: Xvfb did not start" >&2
  kill "$xpid" 2>/dev/null
  exit 1
fi
export DISPLAY=":$display"
export QT_QPA_PLATFORM=xcb
"$@"
rc=$?
kill "$xpid" 2>/dev/null
wait "$xpid" 2>/dev/null
exit $rc

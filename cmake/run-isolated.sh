#!/bin/sh
# Runs one test command with a private home: HOME, the XDG folders, the temporary folder and the
# shader and QML caches all point into a fresh folder that is removed afterwards, so concurrent
# test runs never share state and nothing is left in the user's home or in /tmp.
set -u

base=$(mktemp -d "${TMPDIR:-/tmp}/hoverkin-test.XXXXXX") || exit 1
mkdir -p "$base/home" "$base/config" "$base/data" "$base/cache" "$base/state" "$base/runtime" "$base/tmp" \
    "$base/cache/mesa" || exit 1
chmod 700 "$base" "$base/runtime"

export HOME="$base/home"
export XDG_CONFIG_HOME="$base/config"
export XDG_DATA_HOME="$base/data"
export XDG_CACHE_HOME="$base/cache"
export XDG_STATE_HOME="$base/state"
export XDG_RUNTIME_DIR="$base/runtime"
export TMPDIR="$base/tmp"
export MESA_SHADER_CACHE_DIR="$base/cache/mesa"
export MESA_GLSL_CACHE_DIR="$base/cache/mesa"
export QML_DISK_CACHE_PATH="$base/cache/qml"
# Never reach a session bus of the user running the tests.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$base/runtime/no-session-bus"

child=""
cleanup() {
    rm -rf "$base"
}
forward() {
    [ -n "$child" ] && kill -TERM "$child" 2>/dev/null
}
trap forward INT TERM HUP

"$@" &
child=$!
rc=0
# wait returns early when a trapped signal arrives; keep waiting for the child itself.
while :; do
    wait "$child"
    rc=$?
    kill -0 "$child" 2>/dev/null || break
done
cleanup
exit $rc

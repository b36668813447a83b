#!/bin/sh
# Runs a test program against a private Secret Service: its own session bus and its own
# keyring daemon with an unlocked login keyring, all kept in a temporary folder that is removed
# afterwards. The daemon is stopped by its process id before the bus goes away.
set -u

tmp=$(mktemp -d "${TMPDIR:-/tmp}/keyring-test.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM
mkdir -p "$tmp/data" "$tmp/config" "$tmp/runtime"
chmod 700 "$tmp/runtime"

XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/runtime" HOME="$tmp" \
dbus-run-session -- sh -c '
    # An empty password would make the daemon prompt for a new login keyring; any fixed
    # password creates and unlocks it at once.
    printf "test-keyring" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    keyring=$!
    trap "kill \$keyring 2>/dev/null; wait \$keyring 2>/dev/null" EXIT
    trap "exit 1" INT TERM

    # Ask the bus whether the daemon owns its name before talking to it, so the bus never
    # starts a second daemon by activation; then wait for the login keyring to be the default.
    ready() {
        dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null \
            | grep -q "boolean true" || return 1
        dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
            org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null | grep -q "collection/login"
    }
    tries=0
    until ready; do
        tries=$((tries + 1))
        if [ "$tries" -ge 200 ] || ! kill -0 "$keyring" 2>/dev/null; then
            echo "run-with-keyring: the keyring daemon did not come up" >&2
            exit 1
        fi
        sleep 0.05
    done
    "$@"
' sh "$@"

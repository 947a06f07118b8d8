#!/usr/bin/env bash
# Runs a desktop test program in a session of its own and checks that none of the servers and clients it started
# (Xvfb, openbox, trayer, the windows, their helpers) outlives it: once when it ends by itself, once when it is
# killed while they run, as a time-out kills it.
# Usage: leaves_no_servers.sh <test program> <gtest filter>
set -u
program=$1
filter=$2

# The processes of session $1 other than the program itself, one a line.
others() {
    ps -eo sid=,pid=,args= | awk -v sid="$1" '$1 == sid && $2 != sid { $1 = ""; print }'
}

# Waits until session $1 holds no process; the last ones may need a moment to notice their server has gone.
ends_empty() {
    for _ in $(seq 1 300); do
        [[ -z "$(ps -eo sid= | awk -v sid="$1" '$1 == sid')" ]] && return 0
        sleep 0.1
    done
    echo "left running after $2:"
    others "$1"
    # Stopped here, so a failing check does not leave them behind either.
    for pid in $(ps -eo sid=,pid= | awk -v sid="$1" '$1 == sid { print $2 }'); do
        kill "$pid" 2>/dev/null
    done
    return 1
}

failed=0

# Without job control a background job leads no process group, so setsid makes the program a session leader
# without a fork: its pid is the session's id.
setsid "$program" --gtest_filter="$filter" >/dev/null 2>&1 &
session=$!
wait "$session"
ends_empty "$session" "the program ended" || failed=1

# Repeated, so the program is still running, its server up, whenever the kill comes.
output=$(mktemp)
setsid "$program" --gtest_filter="$filter" --gtest_repeat=50 >"$output" 2>&1 &
session=$!
started=0
for _ in $(seq 1 600); do
    if others "$session" | grep -q Xvfb; then
        started=1
        break
    fi
    kill -0 "$session" 2>/dev/null || break
    sleep 0.1
done
if [[ $started -eq 0 ]]; then
    echo "no X server came up in the program's session; its last output:"
    tail -n 20 "$output"
    failed=1
fi
kill -KILL "$session" 2>/dev/null
wait "$session" 2>/dev/null
rm -f "$output"
ends_empty "$session" "the program was killed" || failed=1

exit $failed

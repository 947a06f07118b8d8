#!/bin/sh
# Switches a per-user Quillora install to a new version after Quillora has quit, then starts it again.
# Arguments: the new version folder (already unpacked and checked), the install root, the pid of the
# Quillora that asked for the update, and the log file. Written and started by Quillora; not for hand use.
set -u

new_version="$1"
root="$2"
pid="$3"
log_file="$4"
relaunched=0
version_name=$(basename "$new_version")
request="$pid $version_name"
handled_file="$root/.update-helper-handled"

log() {
    printf '%s [%s] %s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$1" "$2" >>"$log_file" 2>/dev/null || true
}

old_process_ended() {
    ! kill -0 "$pid" 2>/dev/null
}

# Starts whatever current names, detached from this script, so the update never leaves the user without Quillora.
start_current() {
    program="$root/current/bin/quillora"
    if [ ! -x "$program" ]; then
        log ERROR "Linux update helper found no program to start. program=$program"
        return 1
    fi
    # The new Quillora must not hold the lock of this helper (descriptor 9) for its whole run.
    if command -v setsid >/dev/null 2>&1; then
        setsid "$program" </dev/null >/dev/null 2>&1 9>&- &
    else
        "$program" </dev/null >/dev/null 2>&1 9>&- &
    fi
    relaunched=1
}

fail() {
    log ERROR "Linux update helper failed: $1; starting the version current names. installRoot=$root"
    rm -f "$root/.current.new.$$" "$handled_file.$$" 2>/dev/null || true
    # A Quillora that still runs is not started a second time.
    if [ "$relaunched" -eq 0 ] && old_process_ended; then
        start_current || true
    fi
    exit 1
}

trap 'fail "interrupted"' HUP INT TERM

# One helper at a time per install: a second one started for the same request waits here, then finds it handled.
if command -v flock >/dev/null 2>&1; then
    exec 9>>"$root/.update-helper.lock" || fail "could not open the lock file"
    flock 9 || fail "could not lock the install"
fi
if [ -f "$handled_file" ] && [ "$(cat "$handled_file" 2>/dev/null)" = "$request" ]; then
    log INFO "Linux update helper found this update already handled; nothing to do. versionPath=$new_version, pid=$pid"
    exit 0
fi

waits=0
while ! old_process_ended; do
    if [ "$waits" -ge 80 ]; then
        log ERROR "Linux update helper stopped: Quillora (pid $pid) did not end within 20 seconds, so current was not switched and $version_name was not installed. versionPath=$new_version"
        exit 1
    fi
    sleep 0.25 || fail "sleep failed"
    waits=$((waits + 1))
done

# From here on this request is handled once, whatever happens below.
printf '%s\n' "$request" >"$handled_file.$$" && mv -f "$handled_file.$$" "$handled_file" ||
    fail "could not record the update as handled"

log INFO "Linux update helper started. versionPath=$new_version, installRoot=$root"

[ -x "$new_version/bin/quillora" ] || fail "the new version has no program: $new_version/bin/quillora"

# A relative link keeps the install movable; renaming it over current switches versions in one step.
link_target="versions/$version_name"
ln -s "$link_target" "$root/.current.new.$$" || fail "could not create the new link"
mv -T "$root/.current.new.$$" "$root/current" || fail "could not replace $root/current"

log INFO "Linux update helper switched current. versionPath=$new_version"
start_current || fail "the new version could not be started"
log INFO "Linux update helper relaunched Quillora. program=$root/current/bin/quillora"
exit 0

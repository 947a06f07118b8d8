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

log() {
    printf '%s [%s] %s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$1" "$2" >>"$log_file" 2>/dev/null || true
}

# Starts whatever current names, detached from this script, so the update never leaves the user without Quillora.
start_current() {
    program="$root/current/bin/quillora"
    if [ ! -x "$program" ]; then
        log ERROR "Linux update helper found no program to start. program=$program"
        return 1
    fi
    if command -v setsid >/dev/null 2>&1; then
        setsid "$program" </dev/null >/dev/null 2>&1 &
    else
        "$program" </dev/null >/dev/null 2>&1 &
    fi
    relaunched=1
}

fail() {
    log ERROR "Linux update helper failed: $1; starting the version current names. installRoot=$root"
    rm -f "$root/.current.new.$$" 2>/dev/null || true
    [ "$relaunched" -eq 1 ] || start_current || true
    exit 1
}

trap 'fail "interrupted"' HUP INT TERM

waits=0
still_running=0
while kill -0 "$pid" 2>/dev/null; do
    if [ "$waits" -ge 80 ]; then
        still_running=1
        break
    fi
    sleep 0.25 || fail "sleep failed"
    waits=$((waits + 1))
done

log INFO "Linux update helper started. versionPath=$new_version, installRoot=$root"

[ -x "$new_version/bin/quillora" ] || fail "the new version has no program: $new_version/bin/quillora"

# A relative link keeps the install movable; renaming it over current switches versions in one step.
link_target="versions/$(basename "$new_version")" || fail "basename failed"
ln -s "$link_target" "$root/.current.new.$$" || fail "could not create the new link"
mv -T "$root/.current.new.$$" "$root/current" || fail "could not replace $root/current"

if [ "$still_running" -eq 1 ]; then
    log WARN "Linux update helper switched current while Quillora (pid $pid) was still running; the new version starts next time. versionPath=$new_version"
    exit 0
fi

log INFO "Linux update helper switched current. versionPath=$new_version"
start_current || fail "the new version could not be started"
log INFO "Linux update helper relaunched Quillora. program=$root/current/bin/quillora"
exit 0

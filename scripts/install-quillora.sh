#!/bin/sh
# Installs this unpacked Quillora @VERSION@ for the current user: the tree goes to
# ~/.local/opt/quillora/versions/@VERSION@, current names it, and the desktop entry (with the quillora: and
# sign-in URL handlers) starts current/bin/quillora, so later updates replace the version without touching it.
set -eu

version="@VERSION@"
here=$(cd "$(dirname "$0")" && pwd)
root="$HOME/.local/opt/quillora"
target="$root/versions/$version"
staging="$root/versions/.install-$$"
applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
program="$root/current/bin/quillora"
icon="$root/current/share/icons/hicolor/scalable/apps/quillora.svg"
entry_draft="$applications/.quillora.desktop.$$"

fail() {
    echo "Quillora was not installed: $1" >&2
    exit 1
}

cleanup() {
    rm -rf "$staging" 2>/dev/null || true
    rm -f "$entry_draft" "$root/.current.new.$$" 2>/dev/null || true
}
trap cleanup EXIT

case "$root$applications" in
*"
"*) fail "a folder name holds a line break, which a desktop entry cannot carry: $root, $applications" ;;
esac

# A desktop entry string: a backslash is written as two.
entry_string() {
    printf '%s' "$1" | sed -e 's/\\/\\\\/g'
}
# One argument of Exec, quoted: inside the quotes ", `, $ and \ take a backslash, a literal % is written %%,
# and then the whole is a string like any other (its backslashes doubled again).
exec_argument() {
    quoted=$(printf '%s' "$1" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g')
    entry_string "\"$quoted\""
}

# Everything that must be writable is checked, and the desktop entry written aside, before anything changes.
mkdir -p "$root/versions" || fail "cannot create $root/versions"
mkdir -p "$applications" || fail "cannot create $applications"
exec_line="Exec=$(exec_argument "$program") %u"
icon_line="Icon=$(entry_string "$icon")"
# The values reach awk through its environment, where nothing in them is read as syntax.
{
    QUILLORA_ENTRY_EXEC="$exec_line" QUILLORA_ENTRY_ICON="$icon_line" awk '
        /^Exec=/ { print ENVIRON["QUILLORA_ENTRY_EXEC"]; next }
        /^Icon=/ { print ENVIRON["QUILLORA_ENTRY_ICON"]; next }
        { print }
    ' "$here/share/applications/quillora.desktop" >"$entry_draft"
} 2>/dev/null || fail "cannot write the desktop entry in $applications"
touch "$root/versions/.install-check-$$" 2>/dev/null || fail "cannot write in $root/versions"
rm -f "$root/versions/.install-check-$$"
touch "$root/.install-check-$$" 2>/dev/null || fail "cannot write in $root"
rm -f "$root/.install-check-$$"

rm -rf "$staging"
mkdir "$staging"
cp -R "$here/bin" "$here/share" "$staging/"
rm -rf "$target"
mv "$staging" "$target"
ln -s "versions/$version" "$root/.current.new.$$"
mv -T "$root/.current.new.$$" "$root/current"
mv "$entry_draft" "$applications/quillora.desktop"

if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database "$applications" >/dev/null 2>&1 || true
fi
echo "Quillora $version is installed in $root; start it from the applications menu or with $program."

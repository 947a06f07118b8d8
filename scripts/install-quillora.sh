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

mkdir -p "$root/versions"
rm -rf "$staging"
mkdir "$staging"
cp -R "$here/bin" "$here/share" "$staging/"
rm -rf "$target"
mv "$staging" "$target"
ln -s "versions/$version" "$root/.current.new.$$"
mv -T "$root/.current.new.$$" "$root/current"

applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$applications"
program="$root/current/bin/quillora"
icon="$root/current/share/icons/hicolor/scalable/apps/quillora.svg"
sed -e "s|^Exec=.*|Exec=\"$program\" %u|" -e "s|^Icon=.*|Icon=$icon|" \
    "$here/share/applications/quillora.desktop" >"$applications/quillora.desktop"
if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database "$applications" >/dev/null 2>&1 || true
fi
echo "Quillora $version is installed in $root; start it from the applications menu or with $program."

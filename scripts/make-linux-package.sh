#!/bin/sh
# Builds the Linux update package: a relocatable install tree (bin/quillora, share/quillora/, the desktop entry,
# the icon and the first-install script) as quillora-<version>-<platform>.tar.gz, and the manifest that names it
# with its SHA-256.
#
#   make-linux-package.sh <program> <resources folder> <version> <platform> <output folder> <download base URL>
set -eu

program="$1"
resources="$2"
version="$3"
platform="$4"
output="$5"
base="$6"

name="quillora-$version-$platform"
tree="$output/$name.tree"
archive="$output/$name.tar.gz"

rm -rf "$tree"
mkdir -p "$tree/bin" "$tree/share/quillora" "$tree/share/applications" "$tree/share/icons/hicolor/scalable/apps"
# The debug information stays in the build; the package carries the program alone.
strip --strip-debug -o "$tree/bin/quillora" "$program"
chmod 0755 "$tree/bin/quillora"
cp -R "$resources/." "$tree/share/quillora/"
cp "$resources/quillora.desktop" "$tree/share/applications/quillora.desktop"
cp "$resources/icons/quillora.svg" "$tree/share/icons/hicolor/scalable/apps/quillora.svg"
sed "s/@VERSION@/$version/g" "$(dirname "$0")/install-quillora.sh" >"$tree/install.sh"
chmod 0755 "$tree/install.sh"

rm -f "$archive"
tar --create --gzip --file "$archive" --directory "$tree" --owner=0 --group=0 --numeric-owner \
    --sort=name bin share install.sh
rm -rf "$tree"

digest=$(sha256sum "$archive" | cut -d' ' -f1)
published=$(date -u +%Y-%m-%dT%H:%M:%SZ)
cat >"$output/manifest.json" <<MANIFEST
{
  "channel": "stable",
  "downloadUrl": "${base%/}/$name.tar.gz",
  "mandatory": false,
  "packageKind": "linux-tar-gz",
  "platform": "$platform",
  "publishedAt": "$published",
  "sha256": "$digest",
  "version": "$version"
}
MANIFEST
echo "$archive"

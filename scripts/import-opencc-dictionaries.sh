#!/usr/bin/env bash
# Fetches the pinned OpenCC release from the npm registry, checks the archive against its recorded checksum and
# writes the dictionaries the Chinese converter embeds into resources/opencc/ in the converter's text form:
# one "source target" line per source, the first listed target kept. The results are committed, so a build
# needs neither the network nor OpenCC; run this only to move to another release.
# Usage: scripts/import-opencc-dictionaries.sh
set -euo pipefail

version=1.4.2
archive_sha256=5b5e89fb0aeb98963892203f3665611816b4c2e22b1131ee74ccba2976de4515

top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/resources/opencc"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && npm pack --silent "opencc@$version" >/dev/null)
tarball="$work/opencc-$version.tgz"
echo "$archive_sha256  $tarball" | sha256sum --check --quiet -
tar -xzf "$tarball" -C "$work" package/data/dictionary

src="$work/package/data/dictionary"
# The published form is "source<TAB>target target…" with "#" comment lines.
first_target() {
    LC_ALL=C awk -F '\t' '/^#/ || NF < 2 || $1 == "" { next }
        { n = index($2, " "); print $1 " " (n ? substr($2, 1, n - 1) : $2) }' "$1"
}
# A reversed dictionary maps every listed target back to its source; the first source seen for a target wins.
reversed() {
    LC_ALL=C awk -F '\t' '/^#/ || NF < 2 || $1 == "" { next }
        { n = split($2, targets, " "); for (i = 1; i <= n; i++) if (!(targets[i] in seen)) {
              seen[targets[i]] = 1; print targets[i] " " $1 } }' "$1"
}

mkdir -p "$out"
for name in STCharacters STPhrases TSCharacters TSPhrases TWVariants TWVariantsRevPhrases TWPhrases TWPhrasesRev \
            HKVariants HKVariantsRevPhrases JPShinjitaiCharacters JPShinjitaiPhrases; do
    first_target "$src/$name.txt" > "$out/$name.txt"
done
# This release no longer publishes the reversed variant lists nor JPVariants: they are derived as its own
# build derives them (the Japanese Traditional-to-Shinjitai list is the reverse of JPShinjitaiCharacters).
reversed "$src/TWVariants.txt" > "$out/TWVariantsRev.txt"
reversed "$src/HKVariants.txt" > "$out/HKVariantsRev.txt"
reversed "$src/JPShinjitaiCharacters.txt" > "$out/JPVariants.txt"
cp "$out/JPShinjitaiCharacters.txt" "$out/JPVariantsRev.txt"
(cd "$out" && sha256sum ./*.txt | sed 's| \./| |' > SHA256SUMS)
echo "OpenCC $version dictionaries written to $out"

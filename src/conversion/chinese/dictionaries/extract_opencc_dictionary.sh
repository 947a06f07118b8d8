#!/bin/sh
# Turns one OpenCC binary dictionary into the converter's text form: "source target" lines, keeping the first
# of several candidate targets, so every source has exactly one target. Warns when the text differs from the
# one recorded in the checksum list, that is when the installed data is not the release the program was
# built and tested with.
# Usage: extract_opencc_dictionary.sh <opencc_dict tool> <input .ocd2> <output .txt> <checksum list>
set -eu
tool=$1
input=$2
output=$3
checksums=$4
work="$output.opencc"
"$tool" -i "$input" -o "$work" -f ocd2 -t text
LC_ALL=C awk -F '\t' 'NF >= 2 && $1 != "" { n = index($2, " "); print $1 " " (n ? substr($2, 1, n - 1) : $2) }' \
    "$work" > "$output.tmp"
rm -f "$work"
name=$(basename "$output")
want=$(awk -v name="$name" '$2 == name { print $1 }' "$checksums")
got=$(sha256sum "$output.tmp" | cut -d ' ' -f 1)
if [ "$want" != "$got" ]; then
    echo "warning: $name extracted from $input differs from the recorded dictionary data ($checksums)" >&2
fi
mv "$output.tmp" "$output"

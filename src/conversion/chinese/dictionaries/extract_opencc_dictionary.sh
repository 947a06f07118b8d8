#!/bin/sh
# Turns one OpenCC binary dictionary into the converter's text form: "source target" lines, keeping the first
# of several candidate targets, so every source has exactly one target.
# Usage: extract_opencc_dictionary.sh <opencc_dict tool> <input .ocd2> <output .txt>
set -eu
tool=$1
input=$2
output=$3
work="$output.opencc"
"$tool" -i "$input" -o "$work" -f ocd2 -t text
LC_ALL=C awk -F '\t' 'NF >= 2 && $1 != "" { n = index($2, " "); print $1 " " (n ? substr($2, 1, n - 1) : $2) }' \
    "$work" > "$output.tmp"
rm -f "$work"
mv "$output.tmp" "$output"

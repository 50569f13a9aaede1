#!/bin/sh
# The export table's names, sorted, on one line:   export_names.sh SOURCE_ROOT
LC_ALL=C awk -F'|' '/^[A-Za-z_]/ {gsub(/[ \t]/, "", $1); print $1}' "$1/src/api/exports.txt" |
    LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'

#!/usr/bin/env bash
# Lists the natives that the front end's classes declare (the JNI headers javac wrote from
# frontend/java) and libqx.so does not export yet, with their count. Informational: it never
# fails, so that the list can shrink as natives are written.
# Usage: missing_natives.sh <libqx.so> <folder of the JNI headers>
set -uo pipefail
lib=$1 headers=$2
declared=$(grep -ho 'Java_[A-Za-z0-9_]*' "$headers"/*.h | sort -u)
exported=$(nm -D --defined-only "$lib" | awk '{print $NF}' | grep '^Java_' | sort -u)
missing=$(comm -23 <(echo "$declared") <(echo "$exported"))
echo "$missing" | sed '/^$/d'
echo "natives declared: $(echo "$declared" | sed '/^$/d' | wc -l), exported by libqx.so: $(comm -12 <(echo "$declared") <(echo "$exported") | sed '/^$/d' | wc -l), not exported yet: $(echo "$missing" | sed '/^$/d' | wc -l)"
exit 0

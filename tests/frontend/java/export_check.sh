#!/usr/bin/env bash
# The JNI boundary is complete: libqx.so exports exactly the natives that the front end's classes
# declare (the JNI headers javac wrote from frontend/java), no more and no fewer, and the four
# functions the front end finds under plain names. Lists each difference and fails on one.
# Usage: export_check.sh <libqx.so> <folder of the JNI headers>
set -uo pipefail
lib=$1 headers=$2
plain="QXHighLevel_deleteTrayIcon getLogEventQueue TTransKeyAction_getModifiersFromFlags TTransKeyAction_javaVKToWinVK"
declared=$(grep -ho 'Java_[A-Za-z0-9_]*' "$headers"/*.h | sort -u)
symbols=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort -u)
exported=$(grep '^Java_' <<<"$symbols")
missing=$(comm -23 <(echo "$declared") <(echo "$exported") | sed '/^$/d')
extra=$(comm -13 <(echo "$declared") <(echo "$exported") | sed '/^$/d')
missingPlain=$(comm -23 <(tr ' ' '\n' <<<"$plain" | sort -u) <(echo "$symbols") | sed '/^$/d')
[[ -n $missing ]] && sed 's/^/not exported: /' <<<"$missing"
[[ -n $extra ]] && sed 's/^/exported but not declared: /' <<<"$extra"
[[ -n $missingPlain ]] && sed 's/^/plain function not exported: /' <<<"$missingPlain"
count() { sed '/^$/d' <<<"$1" | wc -l; }
echo "natives declared: $(count "$declared"), exported: $(count "$exported"), missing: $(count "$missing"), extra: $(count "$extra"), plain functions missing: $(count "$missingPlain")"
[[ -z $missing && -z $extra && -z $missingPlain ]]

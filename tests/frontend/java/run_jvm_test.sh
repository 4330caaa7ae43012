#!/usr/bin/env bash
# Runs one JVM test program with the JNI checks on (-Xcheck:jni) and fails when it fails or
# when the checks warn: they report a misused JNI call (a call with an exception pending, a
# local reference table grown past its capacity, ...) on a line beginning "WARNING" and let the
# program go on.
# Usage: run_jvm_test.sh <java> <class path> <main class> [arguments...]
# QX_JVM_PRELOAD names a sanitizer runtime that the library under test needs loaded first; the
# JVM then runs with the settings it needs under AddressSanitizer (it handles SIGSEGV itself,
# and its own allocations are no leaks of ours).
set -uo pipefail
java=$1 classpath=$2 main=$3
shift 3
out=$(mktemp)
# A home and runtime folder of the run's own: the library writes its settings, log and
# single-instance FIFO there, not into the user's.
scratch=$(mktemp -d)
trap 'rm -f "$out"; rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/run"
export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/run
unset XDG_STATE_HOME XDG_CONFIG_HOME XDG_DATA_HOME
if [[ -n ${QX_JVM_PRELOAD:-} ]]; then
  export LD_PRELOAD=$QX_JVM_PRELOAD
  export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:use_sigaltstack=0"
fi
"$java" -Xcheck:jni -XX:ErrorFile="${TMPDIR:-/tmp}/qx_jvm_error_%p.log" -cp "$classpath" "$main" "$@" >"$out" 2>&1
rc=$?
cat "$out"
if grep -q '^WARNING' "$out"; then
  echo "FAILED: the JNI checks warned (the lines beginning WARNING above)"
  exit 1
fi
exit $rc

# A private JACK server for the MIDI service's JACK tests, shared by tools/test and tools/soak
# (sourced, not run). The server uses the dummy driver, runs without real-time rights and has a
# name of its own, so it meets no other program and no other test run; the tests find it through
# QX_JACK_TEST_SERVER and skip without it.
#
#   private_jack_start LOG [PREFIX...]  starts jackd (behind PREFIX, e.g. taskset -c 0,1), its
#                                       output to LOG, and waits until it answers; exports
#                                       QX_JACK_TEST_SERVER and JACK_DEFAULT_SERVER. Fails with a
#                                       message when jackd is missing or does not start.
#   private_jack_stop                   stops it (nothing when none runs); safe in an EXIT trap.
#
# QX_JACK_TESTS=skip starts none: the JACK tests then skip.

private_jack_pid=""

private_jack_start() {
  local log=$1
  shift
  [[ ${QX_JACK_TESTS:-} == skip ]] && return 0
  command -v jackd >/dev/null || { echo "jackd is missing: run tools/setup" >&2; return 1; }
  # Named after the script that started it, so that runs side by side do not meet; a server
  # stopped with SIGTERM gives its name back to JACK's registry.
  export QX_JACK_TEST_SERVER="qx-test-$$"
  export JACK_DEFAULT_SERVER=$QX_JACK_TEST_SERVER
  mkdir -p "$(dirname "$log")"
  # A generous period (1024 frames): a server without real-time rights misses short ones.
  "$@" jackd --no-realtime -n "$QX_JACK_TEST_SERVER" -d dummy -r 48000 -p 1024 >"$log" 2>&1 &
  private_jack_pid=$!
  if ! jack_wait -s "$QX_JACK_TEST_SERVER" -w -t 20 >/dev/null 2>&1; then
    echo "the private JACK server did not start ($log)" >&2
    private_jack_stop
    return 1
  fi
  echo "== private JACK server $QX_JACK_TEST_SERVER"
}

private_jack_stop() {
  if [[ -n $private_jack_pid ]]; then
    kill "$private_jack_pid" 2>/dev/null || true
    wait "$private_jack_pid" 2>/dev/null || true
    private_jack_pid=""
  fi
}

#!/usr/bin/env bash
# scripts/leftovers against processes left behind on purpose: each detached
# (its parent gone, a session of its own) and deaf to SIGTERM, carrying a mark
# in its environment, as a launcher forked by a library and never exec'd
# would be after a test run.
# Usage: leftovers_test.sh PATH-TO-scripts/leftovers
set -uo pipefail
sweep=$1
failures=0
started=()

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Nothing this test starts may outlive it, whatever fails.
trap 'kill -KILL "${started[@]}" 2>/dev/null' EXIT

mark="MARROWVANE_TEST_LEFTOVER=$(cat /proc/sys/kernel/random/uuid)"
other="MARROWVANE_TEST_LEFTOVER=$(cat /proc/sys/kernel/random/uuid)"

# detached ARGV0 MARK: starts `sleep 1000` as ARGV0, ignoring SIGTERM, with
# MARK in its environment, in a session of its own and with its parent gone;
# sets `pid` to it.
detached() {
  pid=$(env "$2" setsid bash -c 'trap "" TERM; (exec -a "$0" sleep 1000) </dev/null >/dev/null 2>&1 & echo $!' "$1")
  started+=("$pid")
}

alive() {
  local stat
  read -r stat <"/proc/$1/stat" 2>/dev/null || return 1
  stat=${stat##*) }
  [[ ${stat:0:1} != Z ]]
}

# run_sweep: the sweep as the run calls it, from a shell that carries the
# mark itself (an ancestor it must spare); sets `out` and `status`.
run_sweep() {
  out=$(env "$mark" bash -c '"$0" "$1"; echo "exit $?"' "$sweep" "$mark")
  status=$(sed -n 's/^exit //p' <<<"$out" | tail -1)
}

# check_case NAME EXPECTED-STATUS: one leftover started as NAME with the
# mark, one started as NAME with another run's mark.
check_case() {
  local name=$1 expected=$2 mine theirs
  detached "$name" "$mark"
  mine=$pid
  detached "$name" "$other"
  theirs=$pid
  if ! alive "$mine" || ! alive "$theirs"; then
    fail "$name: the leftovers did not start"
    return
  fi
  run_sweep
  echo "$out"
  [[ $status == "$expected" ]] || fail "$name: the sweep exited $status, not $expected"
  grep -qF "pid $mine: $name 1000" <<<"$out" || fail "$name: the sweep did not name pid $mine"
  alive "$mine" && fail "$name: pid $mine is still running"
  grep -qF "pid $theirs" <<<"$out" && fail "$name: the sweep named another run's pid $theirs"
  alive "$theirs" || fail "$name: the sweep ended another run's pid $theirs"
  kill -KILL "$theirs"
}

# The project's own programs fail the sweep; anything else is ended only.
check_case marrowvane-launcher-fake 1
check_case /tmp/gone/build-asan/marrowvane-launcher-next 1
check_case WebKitWebProcess-fake 0
check_case /tmp/marrowvane-launcher-checkout/build/helper-fake 0

# Nothing left: the sweep names nothing and succeeds.
run_sweep
[[ $status == 0 ]] || fail "with nothing left the sweep exited $status"
[[ $out == "exit 0" ]] || fail "with nothing left the sweep said: $out"

echo "$failures failed"
[[ $failures -eq 0 ]]

#!/bin/sh
# Runs Windows programs of a cross build under wine for the tests.
#
#   wine_launcher.sh ARGS...           runs $VEMO_EXE ARGS... under wine (the
#                                      tool's tests call this as their vemo)
#   wine_launcher.sh --check CMD...    runs CMD with a fresh run log and fails
#                                      unless CMD passed and the Windows
#                                      program really ran at least once
#
# The check exists because a test that drives the program through a launcher
# must not pass when the launcher never started it.
set -u
if [ "${1:-}" = "--check" ]; then
  shift
  log=$(mktemp) || exit 1
  VEMO_RUN_LOG=$log "$@"
  rc=$?
  runs=$(grep -c . "$log")
  rm -f "$log"
  if [ "$rc" -ne 0 ]; then exit "$rc"; fi
  if [ "$runs" -eq 0 ]; then
    echo "wine_launcher.sh: the test passed, but $VEMO_EXE never ran" >&2
    exit 1
  fi
  echo "wine_launcher.sh: $VEMO_EXE ran $runs times"
  exit 0
fi
: "${VEMO_EXE:?VEMO_EXE names the Windows program}"
# Wine finds its running server through TMPDIR: a test that points TMPDIR
# elsewhere would start a second server and leave its folder there.
TMPDIR=${VEMO_WINE_TMPDIR:-${TMPDIR:-/tmp}} "${VEMO_WINE:-wine}" "$VEMO_EXE" "$@"
rc=$?
# Wine itself fails with codes of its own when the program cannot start
# (53: a DLL it needs is missing); such a run does not count as a run.
if [ -n "${VEMO_RUN_LOG:-}" ] && [ "$rc" -ne 53 ]; then echo "$rc" >>"$VEMO_RUN_LOG"; fi
exit "$rc"

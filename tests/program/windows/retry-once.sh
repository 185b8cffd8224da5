#!/bin/sh
# Runs a test command and, when it fails, says so and runs it once more: only for the tests that
# tests/Windows.cmake names, whose failures under Wine come from Wine's timing, not from the
# program. The line names the test and the exit status, in the test's output and in
# $SENDARO_RETRY_LOG when set, so that no retry goes unseen.
name=$1
shift
"$@"
status=$?
if [ "$status" -eq 0 ]; then
  exit 0
fi
line="retrying $name after a failure (exit status $status)"
echo "$line"
echo "$line" >&2
if [ -n "$SENDARO_RETRY_LOG" ]; then
  echo "$line" >>"$SENDARO_RETRY_LOG"
fi
exec "$@"

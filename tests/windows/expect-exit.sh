#!/bin/sh
# expect-exit.sh CODE TEXT PROGRAM [ARGUMENTS...]: runs the program, and succeeds when it exits
# with CODE and its output (standard output and error together) holds TEXT.
code=$1 text=$2
shift 2
output=$("$@" 2>&1)
status=$?
printf '%s\n' "$output"
[ "$status" -eq "$code" ] || { echo "exit $status, not $code"; exit 1; }
case $output in *"$text"*) ;; *) echo "no \"$text\" in the output"; exit 1 ;; esac

#!/usr/bin/env bash
# Runs each fuzz target: first over its corpus in the repository (the seeds and every input that
# once broke it), then exploring for the given number of seconds from a working copy of that
# corpus, so that new inputs stay in the build folder. Stops at the first target that fails.
# usage: FUZZ_SECONDS=N run-fuzz.sh BUILD_DIR TARGET...   (30 s without FUZZ_SECONDS)
set -euo pipefail
build=$1 seconds=${FUZZ_SECONDS:-30}
shift
repo_corpus="$(dirname "$0")/corpus"
for target in "$@"; do
    program="$build/fuzz/$target"
    work="$build/corpus/$target"
    artifacts="$build/artifacts/$target"
    mkdir -p "$work" "$artifacts"
    echo "== $target: replaying $repo_corpus/$target"
    "$program" -runs=0 "$repo_corpus/$target" >"$build/$target.replay.log" 2>&1 || {
        tail -n 40 "$build/$target.replay.log"
        echo "== $target FAILED on its own corpus"
        exit 1
    }
    grep -E '^Done' "$build/$target.replay.log"
    echo "== $target: exploring for ${seconds} s"
    "$program" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$work" "$repo_corpus/$target" >"$build/$target.log" 2>&1 || {
        tail -n 40 "$build/$target.log"
        echo "== $target FAILED; the input is in $artifacts/ (add it to $repo_corpus/$target once fixed)"
        exit 1
    }
    grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::average_exec_per_sec)' \
        "$build/$target.log"
done

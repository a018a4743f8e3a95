#!/usr/bin/env bash
# Runs each fuzz target: first over its corpus in the repository (the seeds and every input that
# once broke it), then exploring for the given number of seconds from a working copy of that
# corpus, so that new inputs stay in the build folder. FUZZ_JOBS targets run at once (one core
# each); every target runs, and the script fails when any of them failed.
# usage: FUZZ_SECONDS=N FUZZ_JOBS=J run-fuzz.sh BUILD_DIR TARGET...   (30 s, 1 job without them)
set -euo pipefail
build=$1 seconds=${FUZZ_SECONDS:-30} jobs=${FUZZ_JOBS:-1}
shift
repo_corpus="$(dirname "$0")/corpus"

# One target, its lines into its own report, so that targets run at once do not mix them.
fuzz_target() {
    local target=$1
    local program="$build/fuzz/$target"
    local work="$build/corpus/$target"
    local artifacts="$build/artifacts/$target"
    mkdir -p "$work" "$artifacts"
    echo "== $target: replaying $repo_corpus/$target"
    "$program" -runs=0 "$repo_corpus/$target" >"$build/$target.replay.log" 2>&1 || {
        tail -n 40 "$build/$target.replay.log"
        echo "== $target FAILED on its own corpus"
        return 1
    }
    grep -E '^Done' "$build/$target.replay.log"
    echo "== $target: exploring for ${seconds} s"
    "$program" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$work" "$repo_corpus/$target" >"$build/$target.log" 2>&1 || {
        tail -n 40 "$build/$target.log"
        echo "== $target FAILED; the input is in $artifacts/ (add it to $repo_corpus/$target once fixed)"
        return 1
    }
    grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::average_exec_per_sec)' \
        "$build/$target.log"
}

echo "== $# targets, $jobs at once, ${seconds} s of exploring each"
failed=0 running=0
for target in "$@"; do
    if ((running >= jobs)); then
        wait -n || failed=1
        running=$((running - 1))
    fi
    fuzz_target "$target" >"$build/$target.report" 2>&1 &
    running=$((running + 1))
done
while ((running > 0)); do
    wait -n || failed=1
    running=$((running - 1))
done
for target in "$@"; do
    cat "$build/$target.report"
done
exit "$failed"

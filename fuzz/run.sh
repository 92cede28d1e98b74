#!/usr/bin/env bash
# Fuzzing and sanitized test runs. Usage (from anywhere):
#   fuzz/run.sh build                      build the libFuzzer targets (clang, ASan+UBSan)
#   fuzz/run.sh seeds                      write the seed corpus from ../shared/corpus
#   fuzz/run.sh run TARGET SECONDS [JOBS]  fuzz TARGET (fuzz_core, fuzz_differential,
#                                          fuzz_python) for SECONDS, keeping its corpus
#   fuzz/run.sh smoke [SECONDS]            every target briefly (default 20 s each)
#   fuzz/run.sh sanitize asan|tsan [PYTEST ARGS]
#                                          build the extension with ASan+UBSan or TSan
#                                          and run the test suite under it
# Corpora, crash files and builds live outside the source tree:
#   FUZZ_WORK (default ../fuzz-corpus next to the repository) and build/fuzz, build/asan, build/tsan.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
work="${FUZZ_WORK:-$(dirname "$repo")/fuzz-corpus}"
fuzz_build="$repo/build/fuzz"
cxx="${FUZZ_CXX:-$(command -v clang++ || true)}"

die() { echo "fuzz/run.sh: $*" >&2; exit 2; }

build() {
    [ -n "$cxx" ] || die "clang++ not found (apt-get install clang libclang-rt-dev)"
    cmake -S "$repo" -B "$fuzz_build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCORVANE_BUILD_EXTENSION=OFF -DCORVANE_BUILD_FUZZERS=ON "-DCORVANE_SANITIZE=address;undefined" >/dev/null
    cmake --build "$fuzz_build" -j "$(nproc)" --target fuzz_core fuzz_differential
}

seeds() {
    python "$repo/fuzz/make_seeds.py" --out "$work/seeds"
    python "$repo/fuzz/make_seeds.py" --out "$work/seeds-short" --max-bytes 200 >/dev/null
}

run() {
    local target="$1" seconds="$2" jobs="${3:-1}"
    mkdir -p "$work/$target" "$work/crashes/$target"
    [ -d "$work/seeds" ] || seeds
    export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
    local common=(-max_total_time="$seconds" -artifact_prefix="$work/crashes/$target/" -print_final_stats=1)
    # Several jobs run as separate processes logging to fuzz-N.log in the current directory.
    [ "$jobs" -gt 1 ] && common+=(-jobs="$jobs" -workers="$jobs")
    case "$target" in
        fuzz_core)
            [ -x "$fuzz_build/fuzz_core" ] || build
            "$fuzz_build/fuzz_core" "${common[@]}" -dict="$repo/fuzz/cypher.dict" -max_len=4096 -timeout=10 \
                -rss_limit_mb=4096 "$work/$target" "$work/seeds" ;;
        fuzz_differential)
            [ -x "$fuzz_build/fuzz_differential" ] || build
            "$fuzz_build/fuzz_differential" "${common[@]}" -dict="$repo/fuzz/cypher.dict" -max_len=200 -timeout=10 \
                "$work/$target" "$work/seeds-short" ;;
        fuzz_python)
            python "$repo/fuzz/fuzz_python.py" "${common[@]}" -max_len=2048 -timeout=20 -rss_limit_mb=4096 \
                "$work/$target" ;;
        *) die "unknown target '$target'" ;;
    esac
}

sanitize() {
    local kind="$1"; shift
    local preload options
    case "$kind" in
        asan) options="address;undefined"
              preload="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)" ;;
        tsan) options="thread"; preload="$(gcc -print-file-name=libtsan.so)" ;;
        *) die "sanitize takes asan or tsan" ;;
    esac
    local site="$repo/build/$kind-site"
    pip install "$repo" --no-deps --no-build-isolation --upgrade --target "$site" -C build-dir="$repo/build/$kind" \
        -C cmake.build-type=RelWithDebInfo -C "cmake.define.CORVANE_SANITIZE=$options" >/dev/null
    cd "$repo"
    # Preload into the interpreter itself, not into a wrapper script (pyenv shims, which
    # crash under TSan); its bin directory goes first on PATH for the tools tests run.
    local python
    python="$(python -c 'import sys; print(sys.executable)')"
    # Reports go to files: pytest captures the test's stderr, and a halting sanitizer
    # would take that capture with it.
    local logs="$work/logs/$kind"
    mkdir -p "$(dirname "$logs")"
    echo "sanitizer reports, if any: $logs.<pid>" >&2
    # The interpreter itself is not instrumented: leaks it keeps until exit are not ours.
    PATH="$(dirname "$python"):$PATH" PYTHONPATH="$site" LD_PRELOAD="$preload" \
        ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:log_path=$logs:${ASAN_OPTIONS:-}" \
        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$logs:${UBSAN_OPTIONS:-}" \
        TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$repo/fuzz/tsan.supp:log_path=$logs:${TSAN_OPTIONS:-}" \
        "$python" -m pytest -p no:cacheprovider "$@"
}

case "${1:-}" in
    build) build ;;
    seeds) seeds ;;
    run) [ $# -ge 3 ] || die "usage: run TARGET SECONDS [JOBS]"; run "$2" "$3" "${4:-1}" ;;
    smoke) for target in fuzz_core fuzz_differential fuzz_python; do run "$target" "${2:-20}"; done ;;
    sanitize) [ $# -ge 2 ] || die "usage: sanitize asan|tsan [PYTEST ARGS]"; sanitize "${@:2}" ;;
    *) sed -n '2,13p' "$0" >&2; exit 2 ;;
esac

#!/usr/bin/env bash
# ./test.sh         the everyday tier: formatting, the default build and every test but the slow
#                   ones; a minute or two on two cores, seconds after a small change.
# ./test.sh --full  what CI runs: the everyday tier's checks, the sanitized tests, the walk and
#                   large images under ThreadSanitizer, a bounded fuzzing run, the Windows build
#                   under Wine, a packager's -O3 build and the Debian package's checks; the full
#                   build's test summary closes the output.
# The configurations are the presets of CMakePresets.json.
set -euo pipefail
cd "$(dirname "$0")"

full=false
case "${1:-}" in
  "") ;;
  --full) full=true ;;
  *) echo "usage: ./test.sh [--full]" >&2; exit 2 ;;
esac

if $full; then scripts/install-deps.sh test; else scripts/install-deps.sh quick; fi

jobs=$(nproc)
# Only root may enter the build folder, as in a checkout in root's home: a test that runs a
# built program as another user must work from a copy of its own.
mkdir -p build && chmod 700 build

configure() { cmake --preset "$1" "${@:2}" >/dev/null; }

echo "== Formatting (clang-format)"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
echo "formatted"

if ! $full; then
  echo "== Default build"
  configure default
  cmake --build --preset default -j "$jobs"
  echo "== Tests (the slow ones and the browser's run with --full)"
  ctest --preset quick -j "$jobs"
  exit 0
fi

fuzz_seconds=${NIMBO_FUZZ_SECONDS:-30}

echo "== Sanitized build (AddressSanitizer, UndefinedBehaviorSanitizer)"
configure sanitize
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs" >build/sanitize/ctest.log 2>&1 ||
  { cat build/sanitize/ctest.log; exit 1; }
grep -E 'tests passed' build/sanitize/ctest.log

echo "== ThreadSanitizer: the command line's walk at every number of jobs, large images gathered (and drawn) by several threads, the dataset's shared cache"
configure tsan
cmake --build --preset tsan -j "$jobs"
TSAN_OPTIONS="halt_on_error=1 exitcode=66" python3 tests/cli/walk_test.py build/tsan/cli/nimbo-hdr
# numpy and nibabel are Debian's, for the system's interpreter
TSAN_OPTIONS="halt_on_error=1 exitcode=66" /usr/bin/python3 tests/cli/stats_end_to_end_test.py \
  build/tsan/cli/nimbo-hdr
TSAN_OPTIONS="halt_on_error=1 exitcode=66" /usr/bin/python3 tests/cli/html_end_to_end_test.py \
  build/tsan/cli/nimbo-hdr
# The dataset's cache of folders and sidecars, and its survey of the runs, on several threads.
TSAN_OPTIONS="halt_on_error=1 exitcode=66" /usr/bin/python3 tests/cli/bids_test.py \
  build/tsan/cli/nimbo-hdr

echo "== Fuzzing the header model, the report writers, field lists and diffs, the walk, the dataset's sidecars, the study page and NIfTI extension areas and what servers send the remote layer for ${fuzz_seconds}s each"
configure fuzz
cmake --build --preset fuzz -j "$jobs"
for target in header_fuzz report_fuzz selection_diff_fuzz walk_fuzz sidecar_fuzz page_fuzz \
              extension_fuzz remote_fuzz; do
  mkdir -p "build/fuzz/corpus/$target"
  build/fuzz/tests/fuzz/$target -max_total_time="$fuzz_seconds" -print_final_stats=0 \
    "build/fuzz/corpus/$target" 2>&1 | tail -n 2
done

echo "== Windows build (MinGW-w64), run under Wine"
configure windows --no-warn-unused-cli
cmake --build --preset windows -j "$jobs"
wine_status=0
wine_output=$(WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all \
  timeout 600 /usr/lib/wine/wine64 build/windows/NimboAnalyzeHeader.exe 2>&1) || wine_status=$?
if ! grep -q '^Program: ' <<<"$wine_output"; then
  echo "Wine could not run programs on this machine; skipping only the Windows run:"
  echo "$wine_output" | tail -n 3
elif [ "$wine_status" -ne 0 ]; then
  echo "$wine_output"
  echo "The Windows identity check failed under Wine."
  exit 1
else
  grep -E '^(Program|System)' <<<"$wine_output"
fi

echo "== A packager's build: GCC, Release (-O3), warnings not errors"
configure release
cmake --build --preset release -j "$jobs" >build/release.log 2>&1 || { cat build/release.log; exit 1; }
echo "built"

echo "== Full build"
configure default
cmake --build --preset default -j "$jobs"

echo "== Debian package (lintian, desktop entry, AppStream, manual pages, completion)"
scripts/check-package.sh build

echo "== Full test suite (the walk ran under ThreadSanitizer above), the browser's test too"
ctest --preset full -j "$jobs"

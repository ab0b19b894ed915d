#!/usr/bin/env bash
# Builds everything and runs every test: the sanitized header-model tests, a bounded fuzzing
# run, the Windows build under Wine, the Debian package's checks, then the full suite, whose
# summary closes the output.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh test

jobs=$(nproc)
# Only root may enter the build folder, as in a checkout in root's home: a test that runs a
# built program as another user must work from a copy of its own.
mkdir -p build && chmod 700 build

echo "== Formatting (clang-format)"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
echo "formatted"
fuzz_seconds=${NIMBO_FUZZ_SECONDS:-30}

echo "== Sanitized build (AddressSanitizer, UndefinedBehaviorSanitizer)"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DNIMBO_SANITIZE=ON -DNIMBO_VIEWER=OFF -DNIMBO_BENCH=OFF -DNIMBO_WERROR=ON >/dev/null
cmake --build build/sanitize -j "$jobs"
ctest --test-dir build/sanitize -j "$jobs" --output-on-failure >build/sanitize/ctest.log 2>&1 ||
  { cat build/sanitize/ctest.log; exit 1; }
grep -E 'tests passed' build/sanitize/ctest.log

echo "== ThreadSanitizer: the command line's walk at every number of jobs, and large images gathered by several threads"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DNIMBO_SANITIZE_THREAD=ON -DNIMBO_VIEWER=OFF -DNIMBO_BENCH=OFF -DNIMBO_TESTS=OFF \
  -DNIMBO_WERROR=ON >/dev/null
cmake --build build/tsan -j "$jobs" --target nimbo-hdr
TSAN_OPTIONS="halt_on_error=1 exitcode=66" python3 tests/cli/walk_test.py build/tsan/cli/nimbo-hdr
# numpy and nibabel are Debian's, for the system's interpreter
TSAN_OPTIONS="halt_on_error=1 exitcode=66" /usr/bin/python3 tests/cli/stats_end_to_end_test.py \
  build/tsan/cli/nimbo-hdr

echo "== Fuzzing the header model, the report writers, field lists and diffs, and the walk for ${fuzz_seconds}s each"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DNIMBO_SANITIZE=ON \
  -DNIMBO_FUZZ=ON -DNIMBO_CLI=ON -DNIMBO_TESTS=OFF -DNIMBO_VIEWER=OFF -DNIMBO_BENCH=OFF \
  -DNIMBO_WERROR=ON >/dev/null
cmake --build build/fuzz -j "$jobs" --target header_fuzz report_fuzz selection_diff_fuzz walk_fuzz
for target in header_fuzz report_fuzz selection_diff_fuzz walk_fuzz; do
  mkdir -p "build/fuzz/corpus/$target"
  build/fuzz/tests/fuzz/$target -max_total_time="$fuzz_seconds" -print_final_stats=0 \
    "build/fuzz/corpus/$target" 2>&1 | tail -n 2
done

echo "== Windows build (MinGW-w64), run under Wine"
cmake -S . -B build/windows -G Ninja --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DNIMBO_WINDOWS_CHECK=ON -DNIMBO_TESTS=OFF -DNIMBO_BENCH=OFF -DNIMBO_VIEWER=OFF \
  -DNIMBO_CLI=OFF -DNIMBO_WERROR=ON >/dev/null
cmake --build build/windows -j "$jobs"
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
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
  -DNIMBO_TESTS=OFF -DNIMBO_BENCH=OFF >/dev/null
cmake --build build/release -j "$jobs" >build/release.log 2>&1 || { cat build/release.log; exit 1; }
echo "built"

echo "== Full build"
cmake -S . -B build -G Ninja -DNIMBO_WERROR=ON >/dev/null
cmake --build build -j "$jobs"

echo "== Debian package (lintian, desktop entry, AppStream, manual pages, completion)"
scripts/check-package.sh build

echo "== Full test suite"
ctest --test-dir build -j "$jobs" --output-on-failure

#!/usr/bin/env bash
# Checks the sources' layout, then builds and runs every test: a normal build with all
# tests (GUI tests under a virtual display, only those retried), the core tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, the Save's and the scans' threads under
# ThreadSanitizer, then a short run of the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

JOBS=$(nproc)
export CTEST_PARALLEL_LEVEL=$JOBS
export TZ=UTC

echo "== format"
# The project's own sources keep the layout .clang-format gives them.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

echo "== normal build"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPST_WERROR=ON >/dev/null
cmake --build build/test -j "$JOBS"
# Every test but those that drive a window runs once: a failure there is a failure.
xvfb-run -a ctest --test-dir build/test --output-on-failure -j "$JOBS" -LE gui
# The window tests depend on timing under a loaded virtual display: a failure is retried
# (twice at most) before it counts.
xvfb-run -a ctest --test-dir build/test --output-on-failure -j "$JOBS" -L gui --repeat until-pass:3

echo "== sanitizer build (core)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPST_WERROR=ON -DPST_SANITIZE=ON -DPST_BUILD_GUI=OFF >/dev/null
cmake --build build/asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$JOBS"

echo "== thread sanitizer (the Save's threads, the scan's window readers and the listing's copies)"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPST_WERROR=ON -DPST_SANITIZE_THREAD=ON \
  -DPST_BUILD_GUI=OFF >/dev/null
cmake --build build/tsan -j "$JOBS" --target save_folders_tests reader_tests recovery_tests
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir build/tsan --output-on-failure -j "$JOBS" \
  -R '^(BlockIndexOrder|SaveNames|SaveScheduler|FolderMaker|SavedStore|SaveIncomplete|SaveThreads|ScanWindows|Scans|RecoveryRun|ListingOnCopies)\.'

if [ -d tests/fuzz ] && ls tests/fuzz/*.cpp >/dev/null 2>&1; then
  echo "== fuzz targets (short run)"
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPST_FUZZ=ON \
    -DPST_BUILD_GUI=OFF >/dev/null
  cmake --build build/fuzz -j "$JOBS" --target fuzz_targets
  ctest --test-dir build/fuzz -L fuzz --output-on-failure
fi

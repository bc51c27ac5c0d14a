#!/usr/bin/env bash
# Builds velmora with AddressSanitizer and UndefinedBehaviorSanitizer into a
# library of its own and runs the whole test suite with the sanitizer runtimes
# preloaded into R. Any report that involves velmora's code is a finding,
# wherever the runtime wrote it (see tools/sanitize-report.R); the verdict
# rests on the reports, not on tests that fail only in the instrumented build.
#
#   bash tools/sanitize.sh              the instrumented build and test suite
#   bash tools/sanitize.sh --self-test  plants reports with a small faulty
#       library (tools/sanitize-selftest.cpp, never built into the package) in
#       each place a report can land, and checks that the report step fails
#
# Environment: VELMORA_CHECK_LIB  library to install into (default check/lib-sanitize)
#              VELMORA_CHECK_OUT  folder for logs (default check/sanitize,
#                                 check/sanitize-self-test for the self-test)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

mode=suite
case "${1:-}" in
  "") ;;
  --self-test) mode=self-test ;;
  *) echo "usage: bash tools/sanitize.sh [--self-test]"; exit 2 ;;
esac

bash tools/setup.sh gcc g++ || exit 1

lib=${VELMORA_CHECK_LIB:-check/lib-sanitize}
if [ "$mode" = self-test ]; then
  out=${VELMORA_CHECK_OUT:-check/sanitize-self-test}
else
  out=${VELMORA_CHECK_OUT:-check/sanitize}
fi
mkdir -p "$lib" "$out"
lib=$(cd "$lib" && pwd)
out=$(cd "$out" && pwd)
rm -rf "$out"/asan.* "$out"/ubsan.* "$out/counts" "$out/tests.log" "$out/children"
mkdir -p "$out/children"

asan=$(g++ -print-file-name=libasan.so)
ubsan=$(g++ -print-file-name=libubsan.so)
for f in "$asan" "$ubsan"; do
  if [ ! -e "$f" ]; then echo "sanitize: FAILED (no sanitizer runtime $f)"; exit 1; fi
done

# R leaks by design, so leak detection is off. AddressSanitizer writes each
# process's reports to a file of its own (log_path); UBSan, preloaded beside
# it, writes to standard error whatever its log_path says, and keeps going
# after a report so that all are collected. Child R processes inherit all of
# this; what they write to their standard error is kept by the tests' child
# helper under children/.
san_env=(LD_PRELOAD="$asan $ubsan" R_LIBS="$lib" VELMORA_CHILD_LOGS="$out/children"
  ASAN_OPTIONS="detect_leaks=0:log_path=$out/asan:abort_on_error=0:detect_odr_violation=0"
  UBSAN_OPTIONS="print_stacktrace=1:log_path=$out/ubsan")

if [ "$mode" = self-test ]; then
  echo "== building the faulty test-only library"
  build="$out/build"
  rm -rf "$build" && mkdir -p "$build"
  cp tools/sanitize-selftest.cpp "$build/"
  if ! (cd "$build" && R_MAKEVARS_USER="$root/tools/sanitize.mk" \
          R CMD SHLIB -o velmora_selftest.so sanitize-selftest.cpp) >"$build/install.log" 2>&1 ||
     ! grep -q -- "-fsanitize=address,undefined" "$build/install.log"; then
    tail -n 20 "$build/install.log"
    echo "sanitize self-test: FAILED (the faulty library did not build instrumented)"
    exit 1
  fi
  so="$build/velmora_selftest.so"
  load="invisible(dyn.load('$so'))"
  overflow="invisible(.Call('_velmora_selftest_overflow', .Machine\$integer.max))"
  heap="invisible(.Call('_velmora_selftest_heap', 4L))"
  echo "== planting reports: a per-process file, the test log, a child's output"
  # Under the same environment as the test run: AddressSanitizer writes to
  # its log file and ends the session ...
  env "${san_env[@]}" Rscript --vanilla -e "$load; $heap" >/dev/null 2>&1
  # ... while UBSan writes to standard error whatever its log_path says: the
  # test log for the test session, and the captured output for a child.
  cat >"$build/session.R" <<EOF
source("tests/testthat/helper-child.R")
$load; $overflow
child <- c("--vanilla", "-e", shQuote("$load; $overflow"))
invisible(keep_child_log(system2(file.path(R.home("bin"), "Rscript"), child,
                                 stdout = TRUE, stderr = TRUE)))
EOF
  env "${san_env[@]}" Rscript --vanilla "$build/session.R" >"$out/tests.log" 2>&1
  Rscript --vanilla tools/sanitize-report.R "$out" | tee "$out/report.txt"
  verdict=${PIPESTATUS[0]}
  missing=""
  grep -q "^---- in .*asan\.[0-9]" "$out/report.txt" || missing="$missing per-process file;"
  grep -q "^---- in .*tests\.log" "$out/report.txt" || missing="$missing test log;"
  grep -q "^---- in .*child-.*\.log" "$out/report.txt" || missing="$missing child output;"
  if [ "$verdict" -eq 0 ] || [ -n "$missing" ]; then
    echo "sanitize self-test: FAILED (the check missed planted reports:${missing:- all})"
    exit 1
  fi
  echo "sanitize self-test: PASSED (the check failed on the reports planted in each place)"
  exit 0
fi

echo "== building the instrumented package into $lib"
# --preclean: objects of an earlier uninstrumented build must not be reused;
# and no instrumented object may be left behind for the next ordinary build.
R_MAKEVARS_USER="$(pwd)/tools/sanitize.mk" MAKEFLAGS="${MAKEFLAGS:--j1}" \
  R CMD INSTALL --preclean --no-test-load -l "$lib" . >"$out/install.log" 2>&1
built=$?
(cd src && find . -name '*.o' -delete && rm -f velmora.so symbols.rds)
if [ "$built" -ne 0 ]; then
  tail -n 40 "$out/install.log"
  echo "sanitize: FAILED (the package did not build)"
  exit 1
fi
if ! grep -q -- "-fsanitize=address,undefined" "$out/install.log"; then
  echo "sanitize: FAILED (the sanitizer flags did not reach the compiler)"
  exit 1
fi

# A runtime that silently failed to load would make a clean run meaningless.
active=$(env "${san_env[@]}" Rscript --vanilla -e 'library(velmora)
  maps <- readLines("/proc/self/maps")
  cat(any(grepl("libasan", maps)) && any(grepl("libubsan", maps)))' 2>&1 | tail -n 1)
if [ "$active" != "TRUE" ]; then
  echo "sanitize: FAILED (the sanitizer runtimes are not active in R: $active)"
  exit 1
fi

echo "== running the test suite with the sanitizer runtimes preloaded"
# R_MAKEVARS_USER stays set, so the test-only harness that the tests compile
# from the package's sources is instrumented as well.
start=$(date +%s)
env "${san_env[@]}" R_MAKEVARS_USER="$(pwd)/tools/sanitize.mk" TESTTHAT_MAX_FAILS=Inf \
  Rscript --vanilla tools/run-tests.R tests/testthat "$out/counts" >"$out/tests.log" 2>&1
status=$?
echo "test run took $(( $(date +%s) - start )) s, exit status $status"
tail -n 5 "$out/tests.log"
echo "child processes whose output was kept: $(ls "$out/children" | wc -l)"

Rscript --vanilla tools/sanitize-report.R "$out"
reported=$?
if [ "$reported" -ne 0 ]; then
  exit 1
fi
# Tests that fail only in the instrumented build are listed above and do not
# decide the verdict; a test run that did not complete does.
if [ ! -s "$out/counts" ]; then
  echo "sanitize: FAILED (the test run did not complete; see $out/tests.log)"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "note: $(sed -n 2p "$out/counts") test(s) failed in the instrumented build; see $out/tests.log"
fi
echo "sanitize: PASSED (no AddressSanitizer or UBSan report from velmora's code)"

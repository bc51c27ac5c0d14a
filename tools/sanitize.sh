#!/usr/bin/env bash
# Builds velmora with AddressSanitizer and UndefinedBehaviorSanitizer into a
# library of its own and runs the whole test suite with the sanitizer runtimes
# preloaded into R. Any report that involves velmora's code is a finding.
#
# Environment: VELMORA_CHECK_LIB  library to install into (default check/lib-sanitize)
#              VELMORA_CHECK_OUT  folder for logs (default check/sanitize)
set -uo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh gcc g++ || exit 1

lib=${VELMORA_CHECK_LIB:-check/lib-sanitize}
out=${VELMORA_CHECK_OUT:-check/sanitize}
mkdir -p "$lib" "$out"
lib=$(cd "$lib" && pwd)
out=$(cd "$out" && pwd)
rm -f "$out"/asan.* "$out"/ubsan.* "$out/counts"

asan=$(g++ -print-file-name=libasan.so)
ubsan=$(g++ -print-file-name=libubsan.so)
for f in "$asan" "$ubsan"; do
  if [ ! -e "$f" ]; then echo "sanitize: FAILED (no sanitizer runtime $f)"; exit 1; fi
done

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

san_env=(LD_PRELOAD="$asan $ubsan" R_LIBS="$lib"
  ASAN_OPTIONS="detect_leaks=0:log_path=$out/asan:abort_on_error=0:detect_odr_violation=0"
  UBSAN_OPTIONS="print_stacktrace=1:log_path=$out/ubsan")
# A runtime that silently failed to load would make a clean run meaningless.
active=$(env "${san_env[@]}" Rscript --vanilla -e 'library(velmora)
  maps <- readLines("/proc/self/maps")
  cat(any(grepl("libasan", maps)) && any(grepl("libubsan", maps)))' 2>&1 | tail -n 1)
if [ "$active" != "TRUE" ]; then
  echo "sanitize: FAILED (the sanitizer runtimes are not active in R: $active)"
  exit 1
fi

echo "== running the test suite with the sanitizer runtimes preloaded"
# R leaks by design, so leak detection is off; every other report is logged
# per process. UBSan keeps going after a report so that all are collected.
# R_MAKEVARS_USER stays set, so the test-only harness that the tests compile
# from the package's sources is instrumented as well.
start=$(date +%s)
env "${san_env[@]}" R_MAKEVARS_USER="$(pwd)/tools/sanitize.mk" TESTTHAT_MAX_FAILS=Inf \
  Rscript --vanilla tools/run-tests.R tests/testthat "$out/counts" >"$out/tests.log" 2>&1
status=$?
echo "test run took $(( $(date +%s) - start )) s, exit status $status"
tail -n 5 "$out/tests.log"

# Child R processes inherit the preload, so their reports land here too.
reports=$(ls "$out"/asan.* "$out"/ubsan.* 2>/dev/null || true)
findings=0
for r in $reports; do
  if grep -qE "_velmora_|R_init_velmora|velmora\.so|/src/(host|tree|fitting|post_fit|numerics)/" "$r"; then
    echo "---- $r"
    head -n 60 "$r"
    findings=$((findings + 1))
  fi
done
other=$(echo "$reports" | grep -c . || true)
echo "sanitizer reports: $other in total, $findings involving velmora's code"
if [ "$findings" -gt 0 ]; then
  echo "sanitize: FAILED ($findings reports in velmora's code)"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "sanitize: FAILED (the test suite failed in the instrumented build; see $out/tests.log)"
  exit 1
fi
echo "sanitize: PASSED (no AddressSanitizer or UBSan report from velmora's code)"

#!/usr/bin/env bash
# Runs the whole test suite under valgrind's memcheck and reports every
# invalid access, use of uninitialised memory and definitely lost block whose
# stack passes through velmora's shared object. R's own noise is ignored.
#
# Environment: VELMORA_CHECK_INSTALLED=1  use the velmora already installed in
#                VELMORA_CHECK_LIB instead of building it again
#              VELMORA_CHECK_LIB  library to install into (default check/lib-valgrind)
#              VELMORA_CHECK_OUT  folder for logs (default check/valgrind)
set -uo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh valgrind || exit 1

lib=${VELMORA_CHECK_LIB:-check/lib-valgrind}
out=${VELMORA_CHECK_OUT:-check/valgrind}
mkdir -p "$lib" "$out"
lib=$(cd "$lib" && pwd)
out=$(cd "$out" && pwd)
rm -f "$out"/memcheck.*.log "$out/counts"

bash tools/check-install.sh valgrind "$lib" "$out/install.log" || exit 1

echo "== running the test suite under valgrind (slow)"
# Child R processes started by the tests run without valgrind; only the test
# session itself is checked. %p keeps one log per process valgrind follows.
start=$(date +%s)
# Every failure is listed: one slow run must show them all.
TESTTHAT_MAX_FAILS=Inf R_LIBS="$lib" R --vanilla -d "valgrind --tool=memcheck --leak-check=full \
  --errors-for-leak-kinds=definite --track-origins=yes --num-callers=40 --fullpath-after= \
  --log-file=$out/memcheck.%p.log" \
  -f tools/run-tests.R --args tests/testthat "$out/counts" >"$out/tests.log" 2>&1
status=$?
echo "test run took $(( $(date +%s) - start )) s, exit status $status"
tail -n 5 "$out/tests.log"

Rscript tools/valgrind-report.R "$out"
verdict=$?
# The verdict is about memory errors. A test that fails under valgrind but not
# natively is listed, not counted: valgrind computes long double at double
# precision, so R's own parsing of some numeric literals can differ by an ulp.
if [ ! -f "$out/counts" ]; then
  echo "valgrind: FAILED (the test run did not complete; see $out/tests.log)"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "note: test files failed under valgrind (see $out/tests.log):"
  tr '\r' '\n' <"$out/tests.log" | grep -a "^Failure\|^Error" | sort | uniq -c
fi
exit $verdict

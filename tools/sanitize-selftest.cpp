// Deliberately faulty code for `bash tools/sanitize.sh --self-test`, which
// compiles it into a library of its own; the package never contains it.
// The entry points carry the prefix of the package's registered routines, so
// the reports they cause count as reports in velmora's code, exactly as a
// fault of the package would.
#include <R.h>
#include <Rinternals.h>

// Signed overflow for `n` near INT_MAX: an UndefinedBehaviorSanitizer report.
// `n` comes from R, so the compiler cannot fold the product away.
extern "C" SEXP _velmora_selftest_overflow(SEXP n) {
  const int value = Rf_asInteger(n);
  const int twice = value * 2;
  return Rf_ScalarInteger(twice);
}

// A read one past the end of a heap block: an AddressSanitizer report, which
// ends the process.
extern "C" SEXP _velmora_selftest_heap(SEXP n) {
  const int size = Rf_asInteger(n);
  int* block = new int[size]();
  const int past = block[size];
  delete[] block;
  return Rf_ScalarInteger(past);
}

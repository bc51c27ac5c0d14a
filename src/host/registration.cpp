// Registration: R finds the routines only through this table; dynamic symbol
// lookup is switched off so that no other native symbol is reachable from R.
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include "host/routines.h"

namespace {

const R_CallMethodDef call_routines[] = {
    {"_velmora_do_boosting", reinterpret_cast<DL_FUNC>(&_velmora_do_boosting), 13},
    {"_velmora_simulation", reinterpret_cast<DL_FUNC>(&_velmora_simulation), 3},
    {"_velmora_evaluate_log_density",
     reinterpret_cast<DL_FUNC>(&_velmora_evaluate_log_density), 3},
    {nullptr, nullptr, 0}};

}  // namespace

extern "C" void R_init_velmora(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, call_routines, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}

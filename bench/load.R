# Time to load velmora's namespace in a fresh R process, for two installed
# builds side by side (runs alternate, so both see the same machine load).
# Loading forces the package's lazily loaded code (R/lazy_code.R); this
# shows what that costs against a build that does not.
#
#   Rscript bench/load.R LIB_A LIB_B [runs]
#
# Prints the median elapsed and CPU seconds of loadNamespace() per library
# and the ratio B / A.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 2L) stop("usage: Rscript bench/load.R LIB_A LIB_B [runs]")
libs <- normalizePath(args[1:2])
runs <- if (length(args) >= 3L) as.integer(args[[3]]) else 15L

rscript <- file.path(R.home("bin"), "Rscript")
probe <- paste(
  "t <- system.time(loadNamespace('velmora'))",
  "cat(t[['elapsed']], t[['user.self']] + t[['sys.self']])",
  sep = "; "
)
one <- function(lib) {
  out <- system2(rscript, c("--vanilla", "-e", shQuote(probe)), stdout = TRUE,
                 env = paste0("R_LIBS=", shQuote(lib)))
  as.numeric(strsplit(tail(out, 1L), " ")[[1]])
}
times <- array(NA_real_, c(runs, 2L, 2L))
for (r in seq_len(runs)) {
  for (k in 1:2) times[r, k, ] <- one(libs[[k]])
}
med <- apply(times, c(2, 3), stats::median)
cat(sprintf("runs: %d each, alternating\n", runs))
for (k in 1:2) {
  cat(sprintf("%s: %.3f s elapsed, %.3f s CPU (median)\n", libs[[k]], med[k, 1], med[k, 2]))
}
cat(sprintf("ratio B / A: %.2f elapsed, %.2f CPU\n", med[2, 1] / med[1, 1],
            med[2, 2] / med[1, 2]))

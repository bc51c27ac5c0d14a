# Fits a large data set and prints the time taken and the peak memory of the
# process (VmHWM), before and after. Not part of any check: a measurement.
#
#   Rscript tools/peak-memory.R [n] [d] [n_trees_marginal] [n_trees_joint]
args <- as.integer(commandArgs(trailingOnly = TRUE))
n <- if (length(args) >= 1) args[[1]] else 1000000L
d <- if (length(args) >= 2) args[[2]] else 10L
n_marginal <- if (length(args) >= 3) args[[3]] else 20L
n_joint <- if (length(args) >= 4) args[[4]] else 200L

vm_mb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

set.seed(1)
# Correlated columns squeezed into the unit cube.
z <- matrix(stats::rnorm(n * d), n, d)
z <- z + z[, c(2:d, 1)]
x <- stats::pnorm(z / sqrt(2))
rm(z)
invisible(gc())
cat(sprintf("data: %d x %d (%.0f MB); peak so far %.0f MB\n",
            n, d, object.size(x) / 2^20, vm_mb("VmHWM")))
elapsed <- system.time(
  fit <- .Call(velmora:::`_velmora_do_boosting`, x, 0.9, 0.25, 10L, n_marginal,
               n_joint, 0.1, 10L, 32L, 0.9, -Inf, 5L, FALSE)
)[["elapsed"]]
cat(sprintf("fit: %d trees kept in %.0f s; peak memory %.0f MB (current %.0f MB)\n",
            length(fit$tree_list), elapsed, vm_mb("VmHWM"), vm_mb("VmRSS")))

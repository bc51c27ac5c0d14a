# The default fit of mixed54 (bench/speed.R's generator, 20,000 rows) and of
# its all-continuous counterpart, with one or more libraries side by side in
# one run: elapsed and CPU seconds of the fit, the base chosen, the
# components of the pooled mixture, and the mean log density of 1,000 rows
# drawn apart from the same generator (for the counterpart, the same rows
# with its noise).
#
#   Rscript bench/mixed_fit.R --libs=<old library>,<new library> [--seeds=1,2]
#
# Without --libs the library on R_LIBS runs alone. Every fit runs in its own
# Rscript child (`nice` is the caller's); the libraries alternate within a
# seed, so that they share the load of the machine. Run from the package
# root.

source(file.path("bench", "common.R"))
speed <- new.env()
for (e in parse(file = file.path("bench", "speed.R"))) {
  if (is.call(e) && identical(e[[1L]], as.name("<-")) &&
      as.character(e[[2L]]) %in% c("mixed54_data", "continuous_counterpart")) {
    eval(e, speed)
  }
}

child_fit <- function(table, seed) {
  suppressPackageStartupMessages(library(velmora))
  seed <- as.integer(seed)
  rows <- speed$mixed54_data(21000L, seed)
  if (table == "continuous") {
    set.seed(seed + 1L)
    rows <- speed$continuous_counterpart(rows)
  }
  train <- rows[seq_len(20000L), ]
  test <- rows[20000L + seq_len(1000L), ]
  set.seed(seed)
  t <- system.time(fit <- suppressMessages(velmora(train)))
  parts <- unlist(lapply(velmora:::model_components(fit), function(cm) cm$base),
                  recursive = FALSE)
  mixture <- Filter(function(p) identical(p$type, "mixture"), parts)
  bench_report(t[["elapsed"]], t[["user.self"]] + t[["sys.self"]],
               mean(predict(fit, test)), paste(fit$base_choice$chosen, collapse = "+"),
               if (length(mixture)) length(mixture[[1L]]$weights) else NA)
}

args <- commandArgs(trailingOnly = TRUE)
if (bench_is_child(args)) {
  child_fit(args[[2L]], args[[3L]])
} else {
  flag <- function(name, default) {
    hit <- grep(paste0("^--", name, "="), args, value = TRUE)
    if (length(hit)) strsplit(sub("^--[a-z]+=", "", hit[[1L]]), ",")[[1L]] else default
  }
  seeds <- as.integer(flag("seeds", "1"))
  libs <- flag("libs", "")
  cat("load average at start:", bench_load(), "\n")
  cat("| seed | library | table | fit, s | CPU, s | held-out | base | components |\n")
  cat("|---:|---|---|---:|---:|---:|---|---:|\n")
  for (seed in seeds) {
    for (lib in libs) {
      env <- if (nzchar(lib)) paste0("R_LIBS=", lib) else character()
      for (table in c("mixed54", "continuous")) {
        r <- bench_child(table, seed, env = env)
        cat(sprintf("| %d | %s | %s | %.1f | %.1f | %.4f | %s | %s |\n", seed,
                    if (nzchar(lib)) basename(lib) else "R_LIBS", table,
                    as.numeric(r[[1L]]), as.numeric(r[[2L]]), as.numeric(r[[3L]]),
                    r[[4L]], r[[5L]]))
      }
    }
  }
  cat("load average at end:", bench_load(), "\n")
}

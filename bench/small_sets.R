# Time of velmora's defaults on the smallest sets of the accuracy benchmark,
# against densityMclust, side by side: each round runs, for every set, one
# fresh Rscript child per method in turn, so that the methods share the
# machine's load, and the table gives the median over the rounds. A child
# fits and evaluates as bench/accuracy.R does (the same split, seeds 1 to 3,
# fit plus predict, the namespaces loaded before the clock starts, the first
# call counted) and reports seconds per fit.
#
# With VELMORA_BENCH_BEFORE=<library> a second velmora, installed in that
# library, runs in the same rounds ("before"), for a change measured against
# the version it replaces.
#
# Run from the package root, velmora installed in a library on R_LIBS:
#   Rscript bench/small_sets.R [--rounds=5] [--data=unicef,diabetes]

source(file.path("bench", "common.R"))
source(file.path("bench", "data.R"))

args <- commandArgs(trailingOnly = TRUE)

if (bench_is_child(args)) {
  method <- args[[2L]]
  task <- readRDS(args[[3L]])
  pkg <- if (method == "mclust") "mclust" else "velmora"
  suppressPackageStartupMessages({
    requireNamespace(pkg)
    requireNamespace("mclust")
  })
  t0 <- proc.time()[["elapsed"]]
  for (seed in 1:3) {
    if (method == "mclust") {
      fit <- mclust::densityMclust(task$train, verbose = FALSE, plot = FALSE)
    } else {
      set.seed(seed)
      fit <- velmora::velmora(task$train)
    }
    ld <- stats::predict(fit, task$test)
  }
  bench_report((proc.time()[["elapsed"]] - t0) / 3)
  quit(save = "no")
}

rounds_arg <- sub("^--rounds=", "", grep("^--rounds=", args, value = TRUE))
rounds <- if (length(rounds_arg)) as.integer(rounds_arg) else 5L
data_arg <- sub("^--data=", "", grep("^--data=", args, value = TRUE))
sets <- if (length(data_arg)) {
  strsplit(data_arg, ",", fixed = TRUE)[[1L]]
} else {
  c("unicef", "diabetes", "cats", "iris", "crabs", "thyroid")
}
before_lib <- Sys.getenv("VELMORA_BENCH_BEFORE")

bench_begin("small_sets", tag = if (nzchar(before_lib)) "before-after")
data_sets <- bench_data("accuracy")
tasks <- vapply(sets, function(name) {
  file <- tempfile(fileext = ".rds")
  saveRDS(split_data(data_sets[[name]]$x), file)
  file
}, character(1))

runs <- c(velmora = "", mclust = "")
if (nzchar(before_lib)) {
  runs <- c(before = paste0("R_LIBS=", before_lib), runs)
}
seconds <- array(NA_real_, c(length(sets), length(runs), rounds),
                 list(sets, names(runs), NULL))
for (r in seq_len(rounds)) {
  for (name in sets) {
    for (m in names(runs)) {
      method <- if (m == "mclust") "mclust" else "velmora"
      env <- if (nzchar(runs[[m]])) runs[[m]] else character()
      seconds[name, m, r] <- as.numeric(bench_child(method, tasks[[name]], env = env))
    }
  }
}
unlink(tasks)

med <- apply(seconds, c(1L, 2L), stats::median)
cat(sprintf("\nMedian seconds per fit (fit and predict) over %d rounds:\n\n", rounds))
header <- c("data", "n train", names(runs), "velmora / mclust")
if (nzchar(before_lib)) header <- c(header, "before / mclust", "velmora / before")
cat("|", paste(header, collapse = " | "), "|\n")
cat("|", paste(c("---", rep("---:", length(header) - 1L)), collapse = " | "), "|\n")
for (name in sets) {
  n <- nrow(data_sets[[name]]$x) - length(split_rows(nrow(data_sets[[name]]$x)))
  row <- c(name, n, sprintf("%.3f", med[name, ]),
           sprintf("%.2f", med[name, "velmora"] / med[name, "mclust"]))
  if (nzchar(before_lib)) {
    row <- c(row, sprintf("%.2f", med[name, "before"] / med[name, "mclust"]),
             sprintf("%.2f", med[name, "velmora"] / med[name, "before"]))
  }
  cat("|", paste(row, collapse = " | "), "|\n")
}
bench_end()

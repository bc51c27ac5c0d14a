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
#
# With --loo, accuracy instead of time: the mean leave-one-out log density
# of velmora and of ks::kde() (its default plug-in bandwidth) on small
# tables of R's datasets and MASS, 15 to 50 rows of 2 to 4 numeric columns:
# each row scored by a fit to all the others, velmora under set.seed() of
# the row's number (plus --loo-seed=, 0 by default, for another draw of
# the same). --bases=auto,none,whiten,mixture adds velmora with each
# base given; --loo-data= picks the tables.
#   Rscript bench/small_sets.R --loo [--bases=auto] [--loo-data=women,trees]
#     [--loo-seed=1000]

source(file.path("bench", "common.R"))
source(file.path("bench", "data.R"))

args <- commandArgs(trailingOnly = TRUE)

loo_tables <- function() {
  list(
    women = datasets::women,
    stackloss = datasets::stackloss,
    trees = datasets::trees,
    mtcars = datasets::mtcars[, c("mpg", "wt", "hp")],
    hills = MASS::hills,
    swiss = datasets::swiss[, c("Fertility", "Agriculture", "Examination", "Education")],
    LifeCycleSavings = datasets::LifeCycleSavings[, c("sr", "pop15", "pop75", "dpi")]
  )
}

if (bench_is_child(args) && args[[2L]] == "loo") {
  method <- args[[3L]]
  x <- loo_tables()[[args[[4L]]]]
  offset <- as.integer(args[[5L]])
  ld <- vapply(seq_len(nrow(x)), function(i) {
    if (method == "ks") {
      h <- ks::kde(as.matrix(x[-i, ]), eval.points = as.matrix(x[i, , drop = FALSE]))
      log(h$estimate)
    } else {
      set.seed(i + offset)
      fit <- suppressMessages(velmora::velmora(x[-i, ], base = sub("^velmora-", "", method)))
      stats::predict(fit, x[i, , drop = FALSE])
    }
  }, numeric(1))
  bench_report(mean(ld), sum(!is.finite(ld)))
  quit(save = "no")
}

if ("--loo" %in% args) {
  option <- function(name, default) {
    hit <- grep(paste0("^--", name, "="), args, value = TRUE)
    if (length(hit) == 0L) default else strsplit(sub("^[^=]*=", "", hit[1L]), ",")[[1L]]
  }
  bases <- option("bases", "auto")
  tables <- loo_tables()
  names_loo <- option("loo-data", names(tables))
  offset <- as.integer(option("loo-seed", "0"))
  bench_begin("small_sets", tag = paste(c("loo", bases, if (offset) paste0("seed", offset)),
                                        collapse = "-"))
  methods <- c("ks", paste0("velmora-", bases))
  cat("\nMean leave-one-out log density per row (rows at -Inf in brackets):\n\n")
  header <- c("data", "rows", "columns", methods, paste(methods[-1L], "- ks"))
  cat("|", paste(header, collapse = " | "), "|\n")
  cat("|", paste(c("---", rep("---:", length(header) - 1L)), collapse = " | "), "|\n")
  for (name in names_loo) {
    r <- vapply(methods, function(m) as.numeric(bench_child("loo", m, name, offset)), numeric(2))
    cells <- sprintf("%.3f%s", r[1L, ], ifelse(r[2L, ] > 0, sprintf(" (%d)", r[2L, ]), ""))
    gaps <- sprintf("%+.3f", r[1L, -1L] - r[1L, 1L])
    cat("|", paste(c(name, nrow(tables[[name]]), ncol(tables[[name]]), cells, gaps),
                   collapse = " | "), "|\n")
  }
  bench_end()
  quit(save = "no")
}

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

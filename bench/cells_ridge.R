# Tables whose cells hide a ridge: a fit whose candidate rules over cells
# all miss their bound of 0.01 nats tries larger ones (cell_rule.R). For each
# table, the rule the fit chose before it tried larger rules (the same first
# pass, run with the bound lifted) against the rule it keeps now:
#   - their stored error (at the fit's own rows, against its reference);
#   - their error against a fixed lattice of 2,048 points at 60 rows apart
#     from the fit (held-out rows of the generator for mixed54, draws of the
#     model for the tables of R), mean absolute and range, in nats;
#   - predict() of 1,000 rows (of the table), seconds, one run each, side by
#     side in one process;
# and the seconds the fit spends choosing its rule, both ways. A table
# whose first pass already met the bound must keep the very same rule.
#
# Usage: Rscript bench/cells_ridge.R [seed] [--data=mixed54,Boston,...]
# mixed54 is bench/speed.R's generator, 20,000 rows; its fit alone takes
# about two minutes.

suppressPackageStartupMessages(library(velmora))
source(file.path("bench", "internals.R"), local = TRUE)
ns <- velmora_internals(c("measure_cell_rule", "model_components"))
args <- commandArgs(trailingOnly = TRUE)
only <- sub("^--data=", "", grep("^--data=", args, value = TRUE))
args <- grep("^--", args, value = TRUE, invert = TRUE)
seed <- if (length(args)) as.integer(args[1L]) else 1L

# speed.R's generator of mixed54, without running speed.R.
speed <- new.env()
for (e in parse(file.path("bench", "speed.R"), keep.source = FALSE)) {
  if (is.call(e) && identical(e[[1L]], as.name("<-")) &&
      identical(e[[2L]], as.name("mixed54_data"))) {
    eval(e, speed)
  }
}
sets <- list(
  mixed54 = function() list(x = speed$mixed54_data(20000, seed),
                            held = speed$mixed54_data(60, seed + 100L)),
  Boston = function() list(x = MASS::Boston),
  airquality = function() list(x = stats::na.omit(datasets::airquality)),
  quakes = function() list(x = datasets::quakes),
  faithful = function() list(x = datasets::faithful, discrete = c(FALSE, TRUE))
)
if (length(only)) sets <- sets[strsplit(only, ",")[[1L]]]

# The first pass alone: the choice as fits made it before they tried
# larger rules.
first_pass <- function(fit) {
  env <- asNamespace("velmora")
  unlockBinding("cell_rule_bound", env)
  on.exit(assign("cell_rule_bound", 0.01, envir = env))
  assign("cell_rule_bound", Inf, envir = env)
  ns$measure_cell_rule(ns$model_components(fit), fit$columns, fit$sample)
}

cat(sprintf("seed %d\n\n", seed))
cat("| table | rule | stored error | error vs 2,048, mean | range | predict() of 1,000 rows, s | choice, s |\n")
cat("|---|---|---:|---:|---|---:|---:|\n")
for (s in names(sets)) {
  d <- sets[[s]]()
  set.seed(seed)
  fit <- withCallingHandlers(velmora(d$x, discrete = d$discrete),
                             message = function(m) invokeRestart("muffleMessage"))
  t_first <- system.time(before <- first_pass(fit))[["elapsed"]]
  t_now <- system.time(suppressMessages(
    ns$measure_cell_rule(ns$model_components(fit), fit$columns, fit$sample)
  ))[["elapsed"]]
  held <- d$held
  if (is.null(held)) {
    set.seed(seed + 100L)
    held <- simulate(fit, 60)
  }
  ref <- predict(fit, held, cell_points = 2048)
  rows <- d$x[seq_len(min(1000L, nrow(d$x))), ]
  rules <- list(before = before, now = fit$cell_rule)
  for (w in names(rules)) {
    f <- fit
    f$cell_rule <- rules[[w]]
    e <- predict(f, held) - ref
    t <- system.time(predict(f, rows))[["elapsed"]]
    cat(sprintf("| %s | %s: %s, tolerance %s | %.4f | %.4f | %.3f to %.3f | %.2f | %.1f |\n",
                s, w, paste(rules[[w]]$sizes, collapse = "/"), format(rules[[w]]$tolerance),
                rules[[w]]$error, mean(abs(e)), min(e), max(e), t,
                if (w == "before") t_first else t_now))
  }
  if (identical(before, fit$cell_rule)) cat(sprintf("| %s | the same rule | | | | | |\n", s))
}

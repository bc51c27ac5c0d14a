# Counts and zero-heavy columns: the floor at 0 against the unbounded lower
# tail, side by side in one run.
#
#   before  the support velmora gave by default without a floor at 0,
#           passed as `support`: two-valued numeric columns bounded by
#           their values, every other column unbounded;
#   after   the default support: in addition, discrete and recorded
#           columns whose smallest value is 0 are bounded below at the
#           lower edge of the cell (or atom interval) of 0;
#   at min  (not adopted) the default, and every other discrete or recorded
#           column of more than two values bounded below at its smallest
#           value of the fitted rows, moved out to the edge of its cell.
#
# Per data set and variant: the share of draws below 0 in each floored
# column (3000 draws per fit), the held-out mean log density (fit on 80% of
# the rows, evaluated on the other 20%), and the AUC of rpart telling real
# rows from as many simulated ones (5-fold out-of-fold predictions, fit on
# all rows, as in synthetic.R). Each figure is the mean over `reps` seeds
# (sd in brackets); the held-out split and the fit seed change together,
# and both variants see the same split.
#
# Usage: Rscript bench/zero_floor.R [reps] [--data=name,...] [--from=seed]
#   --data   only these data sets (birthwt, Boston, mtcars, poisson);
#   --from   the first seed (1 by default), for more seeds beside a run.

suppressPackageStartupMessages({
  library(velmora)
  library(rpart)
})
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit) == 0L) default else sub("^[^=]*=", "", hit[1L])
}
positional <- args[!startsWith(args, "--")]
reps <- if (length(positional) > 0L) as.integer(positional[1L]) else 3L
only <- option("data", NULL)
from <- as.integer(option("from", "1"))
source(file.path("bench", "common.R"))
bench_begin("zero_floor", tag = if (length(args) > 0L) {
  gsub("[^A-Za-z0-9]+", "-", paste(args, collapse = "-"))
})

poisson_table <- function(n = 500L, seed = 11L) {
  set.seed(seed)
  z <- stats::rnorm(n)
  data.frame(
    z = z,
    rare = stats::rpois(n, exp(-1 + 0.5 * z)),
    visits = stats::rpois(n, exp(0.8 + 0.3 * z)),
    calls = stats::rpois(n, 6)
  )
}

data_sets <- function() {
  bw <- MASS::birthwt
  bw$race <- factor(bw$race, labels = c("white", "black", "other"))
  list(
    birthwt = bw,
    Boston = MASS::Boston,
    mtcars = datasets::mtcars,
    poisson = poisson_table()
  )
}

# The support of the default before the floor at 0, in data units.
support_before <- function(x) {
  t(vapply(x, function(v) {
    if (is.numeric(v) && length(unique(v)) <= 2L) range(v) else c(-Inf, Inf)
  }, numeric(2)))
}

# Columns the floor applies to: numeric, smallest value 0, more than two
# values (the two-valued ones were bounded already).
floored <- function(x) {
  names(x)[vapply(x, function(v) {
    is.numeric(v) && min(v) == 0 && length(unique(v)) > 2L
  }, logical(1))]
}

as_numbers <- function(x) {
  as.data.frame(lapply(x, function(v) {
    if (is.factor(v)) as.double(as.integer(v)) else as.double(v)
  }))
}

# The default support in data units with a floor at each cell column's
# smallest value: two-valued columns by their values, columns with a cell
# (discrete or recorded) from their minimum up.
support_at_min <- function(x) {
  cells <- velmora_kinds(x) %in% c("discrete", "recorded")
  t(vapply(seq_along(x), function(j) {
    v <- x[[j]]
    if (!is.numeric(v)) return(c(-Inf, Inf))
    if (length(unique(v)) <= 2L) return(range(v))
    if (cells[j]) c(min(v), Inf) else c(-Inf, Inf)
  }, numeric(2)))
}

# The kind velmora gives each column of `x`, from a small fit.
velmora_kinds <- function(x) {
  fit <- suppressMessages(velmora(x, base = "none", n_trees_marginal = 1L,
                                  n_trees_joint = 1L))
  kinds <- vapply(fit$columns, function(col) col$kind, "")
  unname(kinds[names(x)])
}

# The support is found before the seed is set, so that the fits of all
# variants draw the same numbers.
fit_with <- function(x, variant, seed) {
  support <- switch(variant,
    before = support_before(x),
    after = NULL,
    `at min` = {
      s <- support_at_min(x)
      rownames(s) <- names(x)
      s
    }
  )
  set.seed(seed)
  suppressMessages(velmora(x, support = support))
}

run <- function(x, variant, seed, cols) {
  set.seed(seed)
  test <- sample.int(nrow(x), round(0.2 * nrow(x)))
  held <- fit_with(x[-test, , drop = FALSE], variant, seed)
  lp <- predict(held, x[test, , drop = FALSE])
  ll <- mean(lp)
  outside <- mean(lp == -Inf)
  fit <- fit_with(x, variant, seed)
  draws <- simulate(fit, 3000L, seed = seed)
  below <- vapply(cols, function(v) mean(draws[[v]] < 0), numeric(1))
  fake <- as_numbers(simulate(fit, nrow(x), seed = seed + 100L))
  set.seed(seed)
  c(heldout = ll, outside = outside, auc = bench_cv_auc(as_numbers(x), fake), below)
}

fmt <- function(v, digits = 3) {
  sprintf("%.*f (%.*f)", digits, mean(v), digits, stats::sd(v))
}

rows <- list()
diffs <- list()
sets <- data_sets()
if (!is.null(only)) sets <- sets[strsplit(only, ",", fixed = TRUE)[[1L]]]
for (name in names(sets)) {
  x <- sets[[name]]
  cols <- floored(x)
  res <- list()
  for (variant in c("before", "after", "at min")) {
    res[[variant]] <- vapply(from - 1L + seq_len(reps), function(r) run(x, variant, r, cols),
                             numeric(3L + length(cols)))
    r <- res[[variant]]
    below <- if (length(cols) == 0L) "none" else paste(vapply(cols, function(v) {
      sprintf("%s %.2f%%", v, 100 * mean(r[v, ]))
    }, ""), collapse = ", ")
    rows[[length(rows) + 1L]] <- data.frame(
      data = name, n = nrow(x), variant = variant, below = below,
      heldout = fmt(r["heldout", ]),
      outside = sprintf("%.1f%%", 100 * mean(r["outside", ])),
      auc = fmt(r["auc", ])
    )
    print(rows[[length(rows)]], row.names = FALSE)
  }
  # Same split and seed on both sides: the paired difference and its
  # standard error are the noise to read the change against.
  d <- res$after["heldout", ] - res$before["heldout", ]
  diffs[[name]] <- sprintf("%s: %+.3f (se %.3f)", name, mean(d),
                           stats::sd(d) / sqrt(length(d)))
}
table <- do.call(rbind, rows)
cat("\n| data | n | support | draws below 0 | held-out log density | held-out rows at -Inf | AUC |\n")
cat("|---|---:|---|---|---:|---:|---:|\n")
for (i in seq_len(nrow(table))) {
  with(table[i, ], cat(sprintf("| %s | %d | %s | %s | %s | %s | %s |\n",
                               data, n, variant, below, heldout, outside, auc)))
}
cat("\nHeld-out log density, after - before, paired by seed:\n")
cat(paste0("  ", unlist(diffs), "\n"), sep = "")
bench_end()

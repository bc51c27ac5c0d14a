# Whole numbers of very few values read as categories or as counts: the
# held-out log density of tables with indicators and small classes under
# four readings, each fitted under one library:
#
#   counts   every whole-number column a count (integer) or a recorded
#            column (double), on the grid of its smallest gap;
#   two      columns of 2 values as categories, the others as counts;
#   three    columns of 2 or 3 values as categories;
#   four     columns of 2 to 4 values as categories;
#   auto     the default: categories where the choice on held-out rows made
#            while reading the columns says so (category_choice.R).
# The categories are given through the table of velmora_columns() (kind
# "categorical").
#
# A category's probability is a mass; a count or recorded column of step s
# gives a density per unit, whose mass over its cell is s times its mean
# density. log(s) is added for each such column, so that all readings are
# scored on the same rows in the same units (a step-2 column such as
# mtcars' cyl otherwise seems to lose log 2 = 0.69 nats a row as a count).
# Four folds per seed, each fitted under that seed; the mean over the rows
# of the held-out log density, with the rows at -Inf, and whether draws
# keep every column's type.
#
# Usage: Rscript bench/categories.R <library> [seeds] [--data=name,...]

source(file.path("bench", "common.R"))
args <- commandArgs(trailingOnly = TRUE)

tables <- function(name) {
  switch(name,
    mtcars = datasets::mtcars,
    birthwt = MASS::birthwt,
    infert = datasets::infert,
    Boston = MASS::Boston
  )
}

distinct_whole <- function(v) {
  if (!is.numeric(v) || any(v != round(v))) return(0L)
  length(unique(v))
}

if (bench_is_child(args)) {
  suppressPackageStartupMessages(library(velmora))
  name <- args[[2L]]
  seed <- as.integer(args[[3L]])
  variant <- args[[4L]]
  x <- tables(name)
  k <- vapply(x, distinct_whole, integer(1))
  # The default reading of the fitted rows (counts, recorded columns), with
  # the columns of the variant given the kind "categorical" in the table.
  top <- switch(variant, counts = 1L, two = 2L, three = 3L, four = 4L, auto = 0L)
  as_cat <- k >= 2L & k <= top
  read <- function(rows) {
    cols <- suppressMessages(velmora_columns(rows))
    if (variant != "auto") {
      # The reading before the choice on held-out rows: a column read as
      # categories is given its grid (the smallest gap between its values),
      # as a step for an integer column and as a recorded step for a double
      # one, which is what the rows read alone would have found.
      chosen <- cols$kind == "categorical" & vapply(rows, is.numeric, TRUE)
      if (any(chosen)) {
        gap <- vapply(rows[chosen], function(v) min(diff(sort(unique(v)))), 1)
        int <- vapply(rows[chosen], is.integer, TRUE)
        cols <- suppressMessages(velmora_columns(
          rows, step = if (any(int)) gap[int],
          recorded = if (any(!int)) gap[!int] else TRUE
        ))
      }
    }
    if (variant %in% c("counts", "auto")) return(cols)
    cols$kind[as_cat] <- "categorical"
    cols$step[as_cat] <- NA
    cols$origin[as_cat] <- NA
    cols$atoms[as_cat] <- list(numeric())
    cols$atom_width[as_cat] <- list(numeric())
    cols
  }
  set.seed(100L + seed)
  fold <- sample(rep(1:4, length.out = nrow(x)))
  ld <- numeric(nrow(x))
  kept <- TRUE
  for (f in 1:4) {
    set.seed(seed)
    train <- x[fold != f, ]
    cols <- read(train)
    fit <- suppressMessages(velmora(train, columns = cols))
    # A recorded column of step s gives a density per unit, a
    # category a probability: log(s) puts the two on one scale.
    shift <- sum(log(cols$step[k >= 2L & k <= 4L & cols$kind == "recorded" &
                                 is.finite(cols$step)]))
    ld[fold == f] <- predict(fit, x[fold == f, ]) + shift
    if (f == 1L) {
      s <- simulate(fit, 2000L, seed = seed)
      kept <- identical(lapply(s, class), lapply(x, class)) &&
        all(vapply(names(x)[k >= 2L & k <= 3L], function(j) all(s[[j]] %in% x[[j]]),
                   logical(1)))
    }
  }
  bench_report(mean(ld[is.finite(ld)]), sum(!is.finite(ld)), as.numeric(kept))
  quit(save = "no")
}

option <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit) == 0L) default else strsplit(sub("^[^=]*=", "", hit[1L]), ",")[[1L]]
}
positional <- args[!startsWith(args, "--")]
lib <- positional[1L]
seeds <- seq_len(if (length(positional) >= 2L) as.integer(positional[2L]) else 2L)
sets <- option("data", c("mtcars", "birthwt", "infert", "Boston"))
variants <- c("counts", "two", "three", "four", "auto")
bench_begin("categories", tag = if (length(args) > 1L) {
  gsub("[^A-Za-z0-9]+", "-", paste(args[-1L], collapse = "-"))
})

mean_sd <- function(v) {
  if (length(v) < 2L) return(sprintf("%.3f", mean(v)))
  sprintf("%.3f (%.3f)", mean(v), stats::sd(v))
}

cat("\n### Held-out mean log density, four folds per seed\n\n",
    "| data | columns of 2 / 3 / 4 whole values | counts | two | three | four | auto (default) | three - counts (paired) | auto - counts (paired) | rows at -Inf, three | draws keep types, three |\n",
    "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|\n", sep = "")
for (name in sets) {
  x <- tables(name)
  k <- vapply(x, distinct_whole, integer(1))
  r <- lapply(stats::setNames(nm = variants), function(v) {
    t(vapply(seeds, function(s) {
      as.numeric(bench_child(name, s, v, env = paste0("R_LIBS=", lib)))
    }, numeric(3)))
  })
  shown <- paste(vapply(2:4, function(i) {
    if (any(k == i)) paste(names(x)[k == i], collapse = ", ") else "-"
  }, ""), collapse = " / ")
  cat(sprintf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %d | %s |\n", name, shown,
              mean_sd(r$counts[, 1L]), mean_sd(r$two[, 1L]), mean_sd(r$three[, 1L]),
              mean_sd(r$four[, 1L]), mean_sd(r$auto[, 1L]),
              mean_sd(r$three[, 1L] - r$counts[, 1L]),
              mean_sd(r$auto[, 1L] - r$counts[, 1L]),
              as.integer(sum(r$three[, 2L])),
              if (all(r$three[, 3L] == 1)) "yes" else "no"))
}

bench_end()

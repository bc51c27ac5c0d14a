# Categories tied to measurements: the build before against the build
# after, side by side in one run, each fit in a child process under its own
# library.
#
#   draws     the share of draws that break a threshold rule: a simulated
#             table (x normal, flag = x > 11, y linear in x with noise,
#             z exponential) of 150 and 600 rows, 5,000 draws per fit; and
#             birthwt, where `low` is exactly `bwt < 2500` (`low`, `smoke`,
#             `ht`, `ui` as logicals, `race` a factor, the rest as given);
#   auc       birthwt: a classifier told to tell the 189 real rows from 189
#             drawn ones, the out-of-fold AUC under 5-fold cross-validation
#             (0.5: it cannot tell), with and without `low`; a logistic
#             regression on all columns, and a classification tree (rpart);
#             one fit and one draw per seed;
#   cost      seconds of the choice and fit of the tied categories alone
#             (this build only): birthwt, the threshold table and a table
#             of 4 measurements and 3 categories none of them decides, at
#             10^4 and 10^5 rows, median of 3 runs;
#   held_out  the mean held-out log density on tables with categorical
#             columns: birthwt, iris, crabs, cats and Pima (a fixed quarter
#             held out, split_rows()), and the threshold table (150 rows
#             fitted, 1,000 new rows scored).
#
# Usage: Rscript bench/ties.R <library before> <library after> [seeds]
#          [--parts=draws,auc,cost,held_out]

source(file.path("bench", "common.R"))
source(file.path("bench", "data.R"))
args <- commandArgs(trailingOnly = TRUE)


categorical_set <- function(name) {
  switch(name,
    birthwt = tie_birthwt(),
    iris = datasets::iris,
    crabs = MASS::crabs[, -3L],
    cats = MASS::cats,
    Pima = rbind(MASS::Pima.tr, MASS::Pima.te)
  )
}

# Cross-validated AUC of a logistic regression telling `real` (1) from
# `fake` (0).
logistic_auc <- function(real, fake, folds = 5L) {
  d <- rbind(real, fake)
  d$label <- rep(c(1, 0), c(nrow(real), nrow(fake)))
  fold <- sample(rep(seq_len(folds), length.out = nrow(d)))
  score <- numeric(nrow(d))
  for (f in seq_len(folds)) {
    fit <- suppressWarnings(stats::glm(label ~ ., stats::binomial(), d[fold != f, ]))
    score[fold == f] <- suppressWarnings(stats::predict(fit, d[fold == f, ]))
  }
  bench_auc(score, d$label == 1)
}

if (bench_is_child(args)) {
  suppressPackageStartupMessages(library(velmora))
  task <- args[[2L]]
  seed <- as.integer(args[[3L]])
  if (task == "draws") {
    n <- as.integer(args[[4L]])
    if (n > 0L) {
      x <- tie_threshold_table(n, seed)
      set.seed(seed)
      s <- simulate(suppressMessages(velmora(x)), 5000L, seed = seed)
      bench_report(mean(s$flag != (s$x > 11)))
    } else {
      set.seed(seed)
      s <- simulate(suppressMessages(velmora(tie_birthwt())), 5000L, seed = seed)
      bench_report(mean(s$low != (s$bwt < 2500)))
    }
  } else if (task == "auc") {
    real <- tie_birthwt()
    set.seed(seed)
    fake <- simulate(suppressMessages(velmora(real)), nrow(real), seed = seed)
    fake$race <- factor(fake$race, levels = levels(real$race))
    rest <- setdiff(names(real), "low")
    set.seed(seed)
    bench_report(
      logistic_auc(real, fake), logistic_auc(real[rest], fake[rest]),
      bench_cv_auc(real, fake), bench_cv_auc(real[rest], fake[rest])
    )
  } else if (task == "held_out") {
    name <- args[[4L]]
    if (name == "threshold") {
      train <- tie_threshold_table(150L, seed)
      test <- tie_threshold_table(1000L, 1000L + seed)
    } else {
      x <- categorical_set(name)
      held <- split_rows(nrow(x))
      train <- x[-held, , drop = FALSE]
      test <- x[held, , drop = FALSE]
    }
    set.seed(seed)
    fit <- suppressMessages(velmora(train))
    ld <- predict(fit, test)
    bench_report(mean(ld))
  }
  quit(save = "no")
}

positional <- args[!startsWith(args, "--")]
libs <- c(before = positional[1L], after = positional[2L])
seeds <- seq_len(if (length(positional) >= 3L) as.integer(positional[3L]) else 5L)
parts <- bench_option(args, "parts", c("draws", "auc", "held_out"))
bench_begin("ties", tag = if (length(args) > 2L) {
  gsub("[^A-Za-z0-9]+", "-", paste(args[-(1:2)], collapse = "-"))
})

run <- function(lib, ...) {
  as.numeric(bench_child(..., env = paste0("R_LIBS=", lib)))
}
mean_sd <- function(v, digits = 3) {
  if (length(v) < 2L) return(format(round(mean(v), digits), nsmall = digits))
  sprintf(paste0("%.", digits, "f (%.", digits, "f)"), mean(v), stats::sd(v))
}

if ("draws" %in% parts) {
  cat("\n### Draws that break the rule (mean over seeds, sd in brackets)\n\n",
      "| table | before | after |\n|---|---:|---:|\n", sep = "")
  for (n in c(150L, 600L, 0L)) {
    r <- lapply(libs, function(lib) vapply(seeds, function(s) run(lib, "draws", s, n), 0))
    label <- if (n > 0L) sprintf("threshold, %d rows", n) else "birthwt, low vs bwt < 2500"
    cat(sprintf("| %s | %s | %s |\n", label, mean_sd(100 * r$before, 2),
                mean_sd(100 * r$after, 2)))
  }
}

if ("auc" %in% parts) {
  auc_seeds <- seq_len(min(3L, length(seeds)))
  cat("\n### birthwt: AUC of real against drawn rows (mean of ", length(auc_seeds),
      " fits, sd in brackets)\n\n",
      "| build | logistic | logistic without low | tree | tree without low |\n",
      "|---|---:|---:|---:|---:|\n", sep = "")
  for (b in names(libs)) {
    r <- t(vapply(auc_seeds, function(s) run(libs[[b]], "auc", s), numeric(4)))
    cat(sprintf("| %s | %s |\n", b, paste(apply(r, 2L, mean_sd), collapse = " | ")))
  }
}

if ("cost" %in% parts) {
  source(file.path("bench", "internals.R"))
  vi <- velmora_internals(c("fit_tie_parts", "column_info", "encode_columns"))
  loose <- function(n) {
    set.seed(1)
    data.frame(a = stats::rnorm(n), b = stats::rnorm(n), c = stats::rexp(n),
               e = stats::runif(n), f1 = sample(letters[1:4], n, TRUE),
               f2 = stats::runif(n) < 0.3, f3 = stats::rnorm(n) > 0)
  }
  tables <- list(
    birthwt = tie_birthwt(),
    `threshold, 10^4 rows` = tie_threshold_table(1e4, 1L),
    `threshold, 10^5 rows` = tie_threshold_table(1e5, 1L),
    `none decided, 10^4 rows` = loose(1e4),
    `none decided, 10^5 rows` = loose(1e5)
  )
  cat("\n### Seconds of the choice and fit of tied categories (median of 3)\n\n",
      "| table | rows | pairs tried | parts | seconds |\n|---|---:|---:|---:|---:|\n", sep = "")
  for (name in names(tables)) {
    d <- tables[[name]]
    cols <- suppressMessages(vi$column_info(d, NULL, NULL, TRUE))
    x <- vi$encode_columns(d, cols, "x")
    coded <- vapply(d, function(v) is.factor(v) || is.logical(v) || is.character(v), logical(1))
    secs <- vapply(1:3, function(r) {
      system.time(found <<- vi$fit_tie_parts(x, cols))[["elapsed"]]
    }, 0)
    cat(sprintf("| %s | %d | %d | %d | %.3f |\n", name, nrow(d),
                sum(coded) * sum(!coded), length(found), stats::median(secs)))
  }
}

if ("held_out" %in% parts) {
  cat("\n### Held-out mean log density (sd over seeds in brackets)\n\n",
      "| data | before | after | after - before (paired) |\n",
      "|---|---:|---:|---:|\n", sep = "")
  for (name in c("threshold", "birthwt", "iris", "crabs", "cats", "Pima")) {
    r <- lapply(libs, function(lib) {
      vapply(seeds, function(s) run(lib, "held_out", s, name), 0)
    })
    cat(sprintf("| %s | %s | %s | %s |\n", name, mean_sd(r$before), mean_sd(r$after),
                mean_sd(r$after - r$before)))
  }
}

bench_end()

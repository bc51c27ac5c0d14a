# Can a classifier tell simulated rows from real ones?
#
# For each data set and each way of declaring its columns, fit velmora to all
# rows, draw as many rows, and train rpart to tell real (1) from simulated
# (0) rows. The AUC is that of out-of-fold predictions under 5-fold
# cross-validation (0.5: the classifier cannot tell). "copies" is the share of
# simulated rows equal to some real row in every column. Each figure is the
# mean over `reps` fits with different seeds (the sd in brackets).
#
# Ways of declaring the columns:
#   continuous  every column as a double, none discrete (factor level codes
#               and 0/1 logicals included);
#   typed       the columns in their own classes: integer, logical and
#               factor columns discrete (the default);
#   typed+tied  as typed, and heavily tied double columns marked in
#               `discrete` as well.
#
# Usage: Rscript bench/synthetic.R [reps]

suppressPackageStartupMessages({
  library(velmora)
  library(rpart)
})
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) > 0L) as.integer(args[1L]) else 5L
source(file.path("bench", "common.R"))
bench_begin("synthetic", tag = if (reps != 5L) paste0("reps", reps))

data_sets <- function() {
  bw <- MASS::birthwt
  bw$race <- factor(bw$race, labels = c("white", "black", "other"))
  for (v in c("low", "smoke", "ht", "ui")) bw[[v]] <- bw[[v]] == 1L
  pima <- rbind(MASS::Pima.tr, MASS::Pima.te)
  list(
    birthwt = bw,
    Pima = pima,
    quakes = datasets::quakes,
    iris = datasets::iris,
    Aids2 = MASS::Aids2,
    faithful = datasets::faithful,
    geyser = MASS::geyser
  )
}

# Same coding for real and simulated rows: level codes, 0/1, numbers.
as_numbers <- function(x) {
  as.data.frame(lapply(x, function(v) {
    if (is.factor(v)) as.double(as.integer(v)) else as.double(v)
  }))
}

tied_columns <- function(x) {
  names(x)[vapply(x, function(v) {
    is.double(v) && length(unique(v)) <= 0.25 * length(v)
  }, logical(1))]
}

copy_share <- function(real, fake) {
  key <- function(d) do.call(paste, c(unname(as.list(d)), sep = "\r"))
  mean(key(fake) %in% key(real))
}

run <- function(name, x, variant, seed) {
  set.seed(seed)
  fit_data <- x
  discrete <- NULL
  if (variant == "continuous") {
    fit_data <- as_numbers(x)
    discrete <- rep(FALSE, ncol(x))
  } else if (variant == "typed+tied") {
    discrete <- tied_columns(x)
  }
  t0 <- proc.time()[["elapsed"]]
  fit <- suppressMessages(velmora(fit_data, discrete = discrete))
  seconds <- proc.time()[["elapsed"]] - t0
  fake <- as_numbers(simulate(fit, nrow(x)))
  real <- as_numbers(x)
  c(auc = bench_cv_auc(real, fake), copies = copy_share(real, fake), seconds = seconds)
}

rows <- list()
for (name in names(sets <- data_sets())) {
  x <- sets[[name]]
  x <- x[stats::complete.cases(x), , drop = FALSE]
  variants <- "continuous"
  if (!all(vapply(x, is.double, TRUE))) variants <- c(variants, "typed")
  if (length(tied_columns(x)) > 0L) variants <- c(variants, "typed+tied")
  for (variant in variants) {
    res <- vapply(seq_len(reps), function(r) run(name, x, variant, r), numeric(3))
    rows[[length(rows) + 1L]] <- data.frame(
      data = name, n = nrow(x), d = ncol(x), variant = variant,
      discrete = switch(variant,
        continuous = "none",
        typed = paste(names(x)[!vapply(x, is.double, TRUE)], collapse = " "),
        paste(c(names(x)[!vapply(x, is.double, TRUE)], tied_columns(x)),
              collapse = " ")
      ),
      auc = sprintf("%.3f (%.3f)", mean(res["auc", ]), sd(res["auc", ])),
      copies = sprintf("%.3f (%.3f)", mean(res["copies", ]), sd(res["copies", ])),
      fit_s = sprintf("%.1f", mean(res["seconds", ]))
    )
    print(rows[[length(rows)]], row.names = FALSE)
  }
}
table <- do.call(rbind, rows)
cat("\n| data | n | d | discrete columns | AUC | copies | fit s |\n")
cat("|---|---:|---:|---|---:|---:|---:|\n")
for (i in seq_len(nrow(table))) {
  with(table[i, ], cat(sprintf(
    "| %s | %d | %d | %s | %s | %s | %s |\n",
    data, n, d, discrete, auc, copies, fit_s
  )))
}
bench_end()

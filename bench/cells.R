# Error of the fixed rule that integrates the fitted density over the cells
# of discrete columns.
#
# 1. Models of factor and logical columns only: their cells tile the support,
#    so the probabilities of all value combinations sum to exactly 1 and the
#    rule's error shows as the distance of the sum from 1.
# 2. Models mixing discrete and continuous columns: log probability x density
#    at the real rows with the default rule against a rule with many more
#    points (the reference).
#
# Usage: Rscript bench/cells.R

suppressPackageStartupMessages(library(velmora))
source(file.path("bench", "common.R"))
source(file.path("bench", "internals.R"))
ns <- velmora_internals(c("match_columns", "take_rows", "cell_log_mass",
                          "model_log_density", "cell_rule", "cell_rule_size",
                          "is_discrete_column"))
bench_begin("cells")

log_mass <- function(fit, newdata, rule) {
  columns <- ns$match_columns(fit, newdata, "newdata")
  points <- ns$take_rows(fit, newdata, seq_len(nrow(newdata)), columns,
                         "newdata")
  ns$cell_log_mass(points, fit$columns, function(p) {
    ns$model_log_density(fit, p)
  }, rule = rule)
}

aids <- MASS::Aids2
bw <- MASS::birthwt
bw$race <- factor(bw$race)
for (v in c("low", "smoke", "ht", "ui")) bw[[v]] <- bw[[v]] == 1L

coded <- list(
  "Aids2 T.categ" = aids["T.categ"],
  "Aids2 state, T.categ" = aids[c("state", "T.categ")],
  "Aids2 state, sex, T.categ" = aids[c("state", "sex", "T.categ")],
  "Aids2 state, sex, status, T.categ" = aids[c("state", "sex", "status", "T.categ")],
  "birthwt low, race, smoke, ht, ui" = bw[c("low", "race", "smoke", "ht", "ui")]
)
cat("Sum of the probabilities of all values, minus 1 (3 fits each)\n")
cat("| columns | k | values | rule | points | sum - 1 |\n|---|---:|---:|---|---:|---|\n")
for (name in names(coded)) {
  x <- coded[[name]]
  k <- ncol(x)
  values <- expand.grid(lapply(x, function(v) {
    if (is.factor(v)) factor(levels(v), levels = levels(v)) else c(FALSE, TRUE)
  }))
  sizes <- unique(c(ns$cell_rule_size(k), 4L * ns$cell_rule_size(k), 4096L))
  product <- function(m) {
    unname(as.matrix(expand.grid(rep(list((seq_len(m) - 0.5) / m), k))))
  }
  err <- matrix(NA_real_, 3, length(sizes))
  err_product <- rep(NA_real_, 3)
  for (r in 1:3) {
    set.seed(r)
    fit <- velmora(x)
    for (s in seq_along(sizes)) {
      rule <- ns$cell_rule(k, sizes[s])
      err[r, s] <- sum(exp(log_mass(fit, values, rule))) - 1
    }
    # A product of midpoint rules of about the default size, for comparison.
    if (k > 1L) {
      m <- floor(ns$cell_rule_size(k)^(1 / k) + 1e-9)
      err_product[r] <- sum(exp(log_mass(fit, values, product(m)))) - 1
    }
  }
  kind <- if (k == 1L) "midpoint" else "lattice"
  for (s in seq_along(sizes)) {
    cat(sprintf(
      "| %s | %d | %d | %s | %d | %s |\n", name, k, nrow(values), kind,
      sizes[s], paste(sprintf("%+.4f", err[, s]), collapse = ", ")
    ))
  }
  if (k > 1L) {
    m <- floor(ns$cell_rule_size(k)^(1 / k) + 1e-9)
    cat(sprintf(
      "| %s | %d | %d | product midpoint | %d | %s |\n", name, k,
      nrow(values), m^k, paste(sprintf("%+.4f", err_product), collapse = ", ")
    ))
  }
}

pima <- rbind(MASS::Pima.tr, MASS::Pima.te)
mixed <- list(
  "quakes (depth, stations)" = datasets::quakes,
  "faithful (waiting)" = list(data = datasets::faithful, discrete = "waiting"),
  "Pima (6 discrete)" = pima,
  "birthwt (10 discrete)" = bw
)
cat("\nlog(probability x density) at 200 real rows: default rule against the",
    "reference\n")
cat("| data | k | rule points | reference points | mean abs error | max abs error |\n")
cat("|---|---:|---:|---:|---:|---:|\n")
for (name in names(mixed)) {
  entry <- mixed[[name]]
  if (!is.data.frame(entry)) {
    x <- entry$data
    discrete <- entry$discrete
  } else {
    x <- entry
    discrete <- NULL
  }
  set.seed(1)
  fit <- suppressMessages(velmora(x, discrete = discrete))
  k <- sum(ns$is_discrete_column(fit$columns))
  rows <- x[unique(round(seq(1, nrow(x), length.out = 200))), , drop = FALSE]
  default <- log_mass(fit, rows, ns$cell_rule(k))
  reference_size <- 16384L
  reference <- log_mass(fit, rows, ns$cell_rule(k, reference_size))
  cat(sprintf(
    "| %s | %d | %d | %d | %.4f | %.4f |\n", name, k, ns$cell_rule_size(k),
    reference_size,
    mean(abs(default - reference)), max(abs(default - reference))
  ))
}

# What the rule costs: predict() at the 1000 rows of quakes, continuous model
# against the model with depth and stations discrete (256 points per row),
# and faithful with waiting discrete (64 points per row). Side by side in one
# run; the ratio is what matters on a shared machine.
cat("\nTime of predict() at all rows, discrete against continuous\n")
cat("| data | k | continuous s | discrete s | ratio |\n|---|---:|---:|---:|---:|\n")
timing <- list(
  quakes = list(data = datasets::quakes, discrete = NULL),
  faithful = list(data = datasets::faithful, discrete = "waiting")
)
for (name in names(timing)) {
  x <- timing[[name]]$data
  set.seed(1)
  cont <- suppressMessages(velmora(as.data.frame(lapply(x, as.double)),
                                   discrete = rep(FALSE, ncol(x))))
  set.seed(1)
  disc <- suppressMessages(velmora(x, discrete = timing[[name]]$discrete))
  k <- sum(ns$is_discrete_column(disc$columns))
  t_cont <- system.time(for (i in 1:3) predict(cont, x))[["elapsed"]] / 3
  t_disc <- system.time(for (i in 1:3) predict(disc, x))[["elapsed"]] / 3
  cat(sprintf("| %s | %d | %.3f | %.3f | %.0f |\n", name, k, t_cont, t_disc,
              t_disc / t_cont))
}
bench_end()

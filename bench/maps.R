# Chooses the map of unbounded variables by held-out log-likelihood, and
# counts the held-out rows that get log density -Inf.
#
# Every candidate is fitted with the default tuning to the training part of
# each data set (three quarters of the rows, the same split for every
# candidate) and scored by the mean log density of the held-out part:
#   old box     the 0.1.0 default: a finite box, the training range widened
#               by 5% on each side, mapped affinely;
#   exp wide 0.05
#               unbounded; affine body over the sample range widened by 5% on
#               each side, and exponential tails holding a share 0.05 of
#               [0, 1] on each side;
#   exp p       affine body over the sample range itself and exponential
#               tails holding a share p each (with p = 0.05 / 1.1, about
#               0.045, the map is the 0.1.0 box's on the sample range);
# Prints Markdown tables.
#
# Run from the package root with velmora installed:
#   Rscript bench/maps.R           # ten seeds per fit
#   Rscript bench/maps.R quick     # one seed
#   Rscript bench/maps.R splits    # only count the rows the 0.1.0 default
#                                  # box leaves out, over 20 random splits
suppressPackageStartupMessages(library(velmora))

args <- commandArgs(trailingOnly = TRUE)
n_seeds <- if ("quick" %in% args) 1L else 10L

source(file.path("bench", "data.R"))

# The candidates differ only in the map constants; each sets them in the
# package namespace for its fits and restores them afterwards.
candidates <- list(
  `old box` = list(box = TRUE),
  `exp wide 0.05` = list(margin = 0.05, share = 0.05),
  `exp 0.02` = list(margin = 0, share = 0.02),
  `exp 0.045` = list(margin = 0, share = 0.05 / 1.1),
  `exp 0.1` = list(margin = 0, share = 0.1)
)

with_constants <- function(cand, code) {
  ns <- asNamespace("velmora")
  names <- c(share = "tail_share", margin = "body_margin")
  old <- lapply(names, get, envir = ns)
  on.exit(for (k in names(names)) {
    utils::assignInNamespace(names[[k]], old[[k]], "velmora")
  })
  for (k in intersect(names(cand), names(names))) {
    utils::assignInNamespace(names[[k]], cand[[k]], "velmora")
  }
  force(code)
}

old_box <- function(x) {
  lower <- apply(x, 2L, min)
  upper <- apply(x, 2L, max)
  pad <- 0.05 * (upper - lower)
  flat <- !(pad > 0)
  pad[flat] <- pmax(0.5, 0.05 * abs(lower[flat]))
  cbind(lower - pad, upper + pad)
}

# Share of draws that land more than one sample range beyond the sample in
# some variable: how often a tail produces a point far from any real row.
far_share <- function(draws, x) {
  lo <- apply(x, 2L, min)
  hi <- apply(x, 2L, max)
  r <- hi - lo
  beyond <- pmax(sweep(draws, 2L, lo - r, "-") * -1, sweep(draws, 2L, hi + r, "-"))
  mean(apply(beyond > 0, 1L, any))
}

score <- function(parts, cand) {
  ll <- n_inf <- ll_finite <- far <- numeric(n_seeds)
  for (seed in seq_len(n_seeds)) {
    set.seed(seed)
    support <- if (isTRUE(cand$box)) old_box(parts$train) else NULL
    fit <- with_constants(cand, velmora(parts$train, support = support))
    ld <- predict(fit, parts$test)
    ll[seed] <- mean(ld)
    n_inf[seed] <- sum(ld == -Inf)
    ll_finite[seed] <- mean(ld[is.finite(ld)])
    draws <- as.matrix(simulate(fit, 20000L, seed = seed))
    far[seed] <- far_share(draws, parts$train)
  }
  c(loglik = mean(ll), n_inf = max(n_inf), loglik_finite = mean(ll_finite),
    far = mean(far))
}

data_sets <- load_data(extra = TRUE)

# Under the 0.1.0 default a held-out row gets -Inf exactly when it falls
# outside the box built from the training rows; count them over many splits,
# no fit needed.
outside_old_box <- function(x, n_splits = 20L) {
  vapply(seq_len(n_splits), function(k) {
    set.seed(1000L + k)
    test <- sample(nrow(x), round(nrow(x) / 4))
    box <- old_box(x[-test, , drop = FALSE])
    te <- x[test, , drop = FALSE]
    sum(rowSums(te < rep(box[, 1L], each = nrow(te)) |
      te > rep(box[, 2L], each = nrow(te))) > 0)
  }, numeric(1))
}
if ("splits" %in% args) {
  cat("| data | splits with a -Inf row (of 20) | -Inf rows per split (mean) |\n")
  cat("| --- | --- | --- |\n")
  for (name in names(data_sets)) {
    o <- outside_old_box(data_sets[[name]]$x)
    cat(sprintf("| %s | %d | %.2f |\n", name, sum(o > 0), mean(o)))
  }
  quit(save = "no")
}

rows <- list()
for (name in names(data_sets)) {
  parts <- split_data(data_sets[[name]]$x)
  for (label in names(candidates)) {
    r <- score(parts, candidates[[label]])
    rows[[length(rows) + 1L]] <- data.frame(
      candidate = label, data = name, loglik = r[["loglik"]],
      n_inf = r[["n_inf"]], loglik_finite = r[["loglik_finite"]],
      far = r[["far"]]
    )
    message(sprintf("%-11s %-10s %9.4f  -Inf rows %d", label, name,
                    r[["loglik"]], as.integer(r[["n_inf"]])))
  }
}
res <- do.call(rbind, rows)

wide <- function(value) {
  m <- tapply(res[[value]], list(res$candidate, res$data), mean)
  m[names(candidates), names(data_sets), drop = FALSE]
}
ll <- wide("loglik")
inf <- wide("n_inf")
fin <- wide("loglik_finite")
far <- wide("far")

cell <- function(v) ifelse(is.infinite(v), "-Inf", sprintf("%.3f", v))
cat("Mean held-out log density (rows with -Inf in brackets where any):\n\n")
cat("| candidate |", paste(colnames(ll), collapse = " | "), "|\n")
cat("|", paste(rep("---", ncol(ll) + 1L), collapse = " | "), "|\n")
for (i in seq_len(nrow(ll))) {
  cells <- ifelse(
    inf[i, ] > 0,
    sprintf("%s (%d; finite rows %.3f)", cell(ll[i, ]), as.integer(inf[i, ]), fin[i, ]),
    cell(ll[i, ])
  )
  cat("|", rownames(ll)[i], "|", paste(cells, collapse = " | "), "|\n")
}
cat("\nHeld-out rows:",
    paste(sprintf("%s %d", names(data_sets), vapply(data_sets, function(d) {
      nrow(split_data(d$x)$test)
    }, 1L)), collapse = "; "), "\n")

cat("\nShare of 20000 draws (in 1e-4) more than one sample range beyond the",
    "training sample in some variable:\n\n")
cat("| candidate |", paste(colnames(far), collapse = " | "), "|\n")
cat("|", paste(rep("---", ncol(far) + 1L), collapse = " | "), "|\n")
for (i in seq_len(nrow(far))) {
  cat("|", rownames(far)[i], "|", paste(sprintf("%.1f", 1e4 * far[i, ]), collapse = " | "), "|\n")
}

# Measures two changes to velmora from the outside, through its public API,
# before either is built into the package: a whitening map applied before the
# fit, and the equal-weight average of fits under several seeds.
#
# Whitening: centre the training rows, rotate them onto their principal axes
# and scale each axis to unit variance, z = W (x - m). Fit velmora to z; the
# log density of x is that of z plus log |det W| = -sum(log(sd of the axes)).
# "auto" chooses between the plain and the whitened fit on the training rows
# alone: both are fitted to four fifths of them and scored on the last fifth;
# the winner is then either refitted on all training rows ("auto, refit") or
# kept as fitted on the four fifths ("auto, keep").
# Averaging: log of the mean density of 4 fits under seeds 1 to 4 ("x4"), and
# the equal-weight mixture of a plain and a whitened fit ("none + whiten",
# seeds 1 to 3 paired) or of two of each ("none x2 + whiten x2").
#
# "stack 80/20" fits the weights of a plain and a whitened fit in one mixture
# by EM on that last fifth, keeping the two fits or refitting them on all
# training rows. "auto, 5-fold" makes the same choice by 5-fold cross-validation on the
# training rows; "stack" fits the weights of a plain and a whitened fit in one
# mixture by EM to the out-of-fold densities of that cross-validation.
#
# Data, splits and scores are those of bench/accuracy.R (spread data: every
# column continuous). Single fits are the mean over seeds 1 to 3.
#
# Run from the package root with velmora installed:
#   Rscript bench/whiten.R
#   Rscript bench/whiten.R --data=faithful,gmix10d

suppressPackageStartupMessages(library(velmora))
source(file.path("bench", "accuracy.R"))

whitener <- function(x) {
  m <- colMeans(x)
  e <- eigen(stats::cov(x), symmetric = TRUE)
  # An axis with no spread cannot be scaled to unit variance; leave it be.
  sdev <- sqrt(pmax(e$values, 1e-12 * max(e$values)))
  w <- t(e$vectors) / sdev
  list(apply = function(x) {
    z <- t(w %*% (t(x) - m))
    colnames(z) <- paste0("pc", seq_len(ncol(z)))
    z
  }, log_det = -sum(log(sdev)))
}

fit_log_density <- function(train, test, whiten, seed) {
  set.seed(seed)
  if (whiten) {
    w <- whitener(train)
    fit <- velmora(w$apply(train))
    list(fit = fit, value = predict(fit, w$apply(test)) + w$log_det)
  } else {
    fit <- velmora(train)
    list(fit = fit, value = predict(fit, test))
  }
}

log_mean_exp <- function(m) {
  top <- apply(m, 1L, max)
  top[!is.finite(top)] <- 0
  top + log(rowMeans(exp(m - top)))
}

# Weights of an equal-family mixture fitted by EM to the members' log
# densities on validation rows (rows where every member is 0 are dropped).
em_weights <- function(logs) {
  dens <- exp(logs)
  dens <- dens[rowSums(dens) > 0, , drop = FALSE]
  w <- rep(1 / ncol(dens), ncol(dens))
  for (it in 1:200) {
    r <- sweep(dens, 2L, w, `*`)
    w <- colMeans(r / rowSums(r))
  }
  w
}

mix_log <- function(logs, w) log_mean_exp(sweep(logs, 2L, log(w) + log(ncol(logs)), `+`))

score <- function(v) c(loglik = mean(v[is.finite(v)]), n_inf = sum(!is.finite(v)))

# Which limit ended the joint stage: the attempts budget, or the held-out
# rule (a rejected tree).
joint_end <- function(fit) {
  imp <- fit$components[[1L]]$members[[1L]]$improvement
  if (is.null(imp)) return("budget")
  j <- imp$accepted[imp$stage == fit$n_vars]
  if (length(j) > 0L && !all(j)) "rule" else "budget"
}

run_set <- function(name, ds) {
  test_rows <- split_rows(nrow(ds$x))
  train <- ds$x[-test_rows, , drop = FALSE]
  test <- ds$x[test_rows, , drop = FALSE]
  out <- list()
  # Seeds 1 to 4 of each kind of fit; every variant below is built from them.
  members <- list()
  for (whiten in c(FALSE, TRUE)) {
    label <- if (whiten) "whiten" else "none"
    members[[label]] <- lapply(1:4, function(s) {
      t0 <- proc.time()[["elapsed"]]
      r <- fit_log_density(train, test, whiten, s)
      list(value = r$value, end = joint_end(r$fit),
           seconds = proc.time()[["elapsed"]] - t0)
    })
  }
  value <- function(kind, seeds) {
    sapply(members[[kind]][seeds], `[[`, "value")
  }
  secs <- function(kind, seeds) {
    sum(vapply(members[[kind]][seeds], `[[`, 0, "seconds"))
  }
  for (label in c("none", "whiten")) {
    vals <- sapply(1:3, function(s) score(members[[label]][[s]]$value))
    ends <- vapply(members[[label]][1:3], `[[`, "", "end")
    out[[label]] <- c(rowMeans(vals), seconds = secs(label, 1:3) / 3,
                      budget_end = mean(ends == "budget"))
    out[[paste(label, "x4")]] <- c(score(log_mean_exp(value(label, 1:4))),
                                   seconds = secs(label, 1:4), budget_end = NA)
  }
  # Both kinds in one equal-weight mixture: no choice to get wrong.
  pair <- sapply(1:3, function(s) {
    score(log_mean_exp(cbind(value("none", s), value("whiten", s))))
  })
  out[["none + whiten"]] <- c(rowMeans(pair),
                              seconds = (secs("none", 1:3) + secs("whiten", 1:3)) / 3,
                              budget_end = NA)
  out[["none x2 + whiten x2"]] <- c(
    score(log_mean_exp(cbind(value("none", 1:2), value("whiten", 1:2)))),
    seconds = secs("none", 1:2) + secs("whiten", 1:2), budget_end = NA
  )
  # Choice on the training rows alone, repeated under seeds 1 to 3.
  set.seed(99L)
  inner <- sort(sample(nrow(train), round(nrow(train) / 5)))
  keep <- refit <- picks <- secs_keep <- secs_refit <- numeric(0)
  skeep <- srefit <- numeric(0)
  for (s in 1:3) {
    t0 <- proc.time()[["elapsed"]]
    cand <- lapply(c(FALSE, TRUE), function(wh) {
      r <- fit_log_density(train[-inner, , drop = FALSE],
                           rbind(train[inner, , drop = FALSE], test), wh, s)
      list(inner = r$value[seq_along(inner)], test = r$value[-seq_along(inner)])
    })
    # Compared on the validation rows that both score finitely: a row
    # outside a box built from the other rows says little about the fit, and
    # an unbounded support has no such rows.
    both <- is.finite(cand[[1]]$inner) & is.finite(cand[[2]]$inner)
    crit <- vapply(cand, function(c) mean(c$inner[both]), 0)
    pick <- which.max(crit)
    t1 <- proc.time()[["elapsed"]]
    keep <- c(keep, score(cand[[pick]]$test)[["loglik"]])
    refit <- c(refit, score(fit_log_density(train, test, pick == 2L, s)$value)[["loglik"]])
    secs_keep <- c(secs_keep, t1 - t0)
    secs_refit <- c(secs_refit, proc.time()[["elapsed"]] - t0)
    picks <- c(picks, pick == 2L)
    # The same split fits the weights of a mixture of the two kinds, kept
    # as fitted on four fifths or applied to the fits on all rows.
    w_s <- em_weights(cbind(cand[[1]]$inner, cand[[2]]$inner))
    skeep <- c(skeep, score(mix_log(cbind(cand[[1]]$test, cand[[2]]$test), w_s))[["loglik"]])
    srefit <- c(srefit, score(mix_log(cbind(value("none", s), value("whiten", s)), w_s))[["loglik"]])
  }
  out[["auto, keep"]] <- c(loglik = mean(keep), n_inf = NA, seconds = mean(secs_keep),
                           budget_end = NA)
  out[["auto, refit"]] <- c(loglik = mean(refit), n_inf = NA,
                            seconds = mean(secs_refit), budget_end = NA)
  out[["stack 80/20, keep"]] <- c(loglik = mean(skeep), n_inf = NA,
                                  seconds = mean(secs_keep), budget_end = NA)
  out[["stack 80/20, refit"]] <- c(
    loglik = mean(srefit), n_inf = NA,
    seconds = mean(secs_keep) + (secs("none", 1:3) + secs("whiten", 1:3)) / 3,
    budget_end = NA
  )
  # The same choice by 5-fold cross-validation on the training rows (fold
  # fits under seed 1). The chosen kind refitted on all training rows is the
  # member already fitted under the same seed.
  set.seed(98L)
  fold <- sample(rep_len(1:5, nrow(train)))
  oof <- matrix(NA_real_, nrow(train), 2L)
  t0 <- proc.time()[["elapsed"]]
  for (f in 1:5) {
    for (k in 1:2) {
      oof[fold == f, k] <- fit_log_density(train[fold != f, , drop = FALSE],
                                           train[fold == f, , drop = FALSE],
                                           k == 2L, 1L)$value
    }
  }
  cv_seconds <- proc.time()[["elapsed"]] - t0
  both <- rowSums(is.finite(oof)) == 2L
  kind <- c("none", "whiten")[which.max(colMeans(oof[both, , drop = FALSE]))]
  out[["auto, 5-fold"]] <- c(
    loglik = mean(sapply(1:3, function(s) score(members[[kind]][[s]]$value)[["loglik"]])),
    n_inf = NA, seconds = cv_seconds + secs(kind, 1:3) / 3, budget_end = NA
  )
  # Stacking: the weights of the two kinds in a mixture, fitted by EM to
  # the out-of-fold densities, then applied to fits on all training rows.
  w <- em_weights(oof)
  weighted <- function(seeds) {
    m <- cbind(value("none", seeds), value("whiten", seeds))
    mix_log(m, rep(w / length(seeds), each = length(seeds)))
  }
  out[["stack"]] <- c(
    loglik = mean(sapply(1:3, function(s) score(weighted(s))[["loglik"]])),
    n_inf = NA, seconds = cv_seconds + (secs("none", 1:3) + secs("whiten", 1:3)) / 3,
    budget_end = NA
  )
  out[["stack x4"]] <- c(score(weighted(1:2)),
                         seconds = cv_seconds + secs("none", 1:2) + secs("whiten", 1:2),
                         budget_end = NA)
  res <- do.call(rbind, out)
  data.frame(data = name, variant = rownames(res), res, whiten_chosen = mean(picks),
             whiten_chosen_cv = kind == "whiten", whiten_weight = w[2],
             row.names = NULL)
}

if (sys.nframe() == 0L) {
  args <- commandArgs(trailingOnly = TRUE)
  only <- sub("^--data=", "", grep("^--data=", args, value = TRUE))
  bench_begin("whiten")
  data_sets <- bench_data("accuracy")
  if (length(only)) data_sets <- data_sets[intersect(strsplit(only, ",")[[1]], names(data_sets))]
  rows <- list()
  for (name in names(data_sets)) {
    r <- run_set(name, data_sets[[name]])
    rows[[name]] <- r
    message(name, ": ", paste(sprintf("%s %.3f", r$variant, r$loglik), collapse = ", "))
  }
  res <- do.call(rbind, rows)
  bench_write_csv(res, bench_kept_file("whiten-results.csv"), "whiten")
  variants <- unique(res$variant)
  ll <- tapply(res$loglik, list(res$data, res$variant), mean)[names(data_sets), variants, drop = FALSE]
  tm <- tapply(res$seconds, list(res$data, res$variant), mean)[names(data_sets), variants, drop = FALSE]
  ninf <- tapply(res$n_inf, list(res$data, res$variant), mean)[names(data_sets), c("none", "whiten"), drop = FALSE]
  best <- pmax(ll[, "none"], ll[, "whiten"])
  cat("| data | ", paste(variants, collapse = " | "),
      " | -Inf none / whiten | whitening chosen (80/20, 5-fold) | weight of whitened | joint stage ended by budget (none / whiten) |\n", sep = "")
  cat("|", paste(rep("---", length(variants) + 5L), collapse = "|"), "|\n", sep = "")
  for (d in rownames(ll)) {
    sub <- res[res$data == d, ]
    cat(sprintf("| %s | %s | %g / %g | %.0f of 3, %s | %.2f | %.0f%% / %.0f%% |\n", d,
                paste(sprintf("%.3f", ll[d, ]), collapse = " | "),
                ninf[d, "none"], ninf[d, "whiten"],
                3 * sub$whiten_chosen[1], if (sub$whiten_chosen_cv[1]) "yes" else "no",
                sub$whiten_weight[1],
                100 * sub$budget_end[sub$variant == "none"],
                100 * sub$budget_end[sub$variant == "whiten"]))
  }
  cat(sprintf("| **total seconds** | %s | | | | |\n",
              paste(sprintf("%.1f", colSums(tm)), collapse = " | ")))
  # Shortfall of each variant behind the better single kind (one seed), and
  # behind the better kind averaged over 4 seeds.
  cat("\n| variant | worst shortfall behind the better single fit | mean gain over none | worst shortfall behind the better x4 |\n|---|---|---|---|\n")
  best4 <- pmax(ll[, "none x4"], ll[, "whiten x4"])
  for (v in variants) {
    cat(sprintf("| %s | %.3f | %+.3f | %.3f |\n", v, max(best - ll[, v]),
                mean(ll[, v] - ll[, "none"]), max(best4 - ll[, v])))
  }
  bench_end()
}

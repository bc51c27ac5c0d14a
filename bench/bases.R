# The three bases of velmora ("none", "whiten", "mixture"): how each scores,
# how well "auto" picks among them, whether a weighted mixture of the fits
# of two bases beats the best single base, and what "auto" costs in time.
#
# Accuracy ("accuracy" section): for each data set, the training part (the
# split of bench/accuracy.R) is cut once more into four fifths and a
# validation fifth. Every base is fitted to the four fifths and scored on
# the fifth; that picks the best single base and, for every pair of bases,
# the weight w (on a grid of 0.05) of the blend w f1 + (1 - w) f2 with the
# best validation score. Then every base is refitted on all training rows
# and scored on the test part: the single base picked, the blend picked,
# and velmora's own "auto". Since a blend averages two fits, and averaging
# two fits of one base under different seeds already gains a little, the
# picked base with `n_models = 2` ("picked_x2") is the fair yardstick.
# Scores are mean log densities of the test rows (nats per row, higher is
# better); every fit starts from the seed given by --seed (default 1), which
# also draws the validation rows.
#
# Time ("time" section): fits of 10,000 rows of a 5-variable Gaussian
# mixture with base "none", "auto" and "mixture", side by side in one run,
# and the mixture fit alone.
#
# Run from the package root, velmora installed in a library on R_LIBS:
#   Rscript bench/bases.R                      # both sections
#   Rscript bench/bases.R accuracy --data=banknote,crabs --seed=2
#   Rscript bench/bases.R time

suppressPackageStartupMessages(library(velmora))
source(file.path("bench", "common.R"))
source(file.path("bench", "data.R"))

args <- commandArgs(trailingOnly = TRUE)
sections <- setdiff(args, grep("^--", args, value = TRUE))
if (!length(sections)) sections <- c("accuracy", "time")
data_arg <- sub("^--data=", "", grep("^--data=", args, value = TRUE))
sets <- if (length(data_arg)) {
  strsplit(data_arg, ",", fixed = TRUE)[[1L]]
} else {
  c("banknote", "GvHD.pos", "diabetes", "crabs", "unicef", "gmix5d")
}
bases <- c("none", "whiten", "mixture")
seed_arg <- sub("^--seed=", "", grep("^--seed=", args, value = TRUE))
seed <- if (length(seed_arg)) as.integer(seed_arg) else 1L

fit_score <- function(train, test, base) {
  set.seed(seed)
  fit <- velmora(train, base = base)
  list(fit = fit, value = predict(fit, test))
}

blend <- function(l1, l2, w) {
  top <- pmax(l1, l2)
  top + log(w * exp(l1 - top) + (1 - w) * exp(l2 - top))
}

accuracy_section <- function() {
  data <- bench_data("accuracy")
  rows <- list()
  for (name in sets) {
    x <- data[[name]]$x
    parts <- split_data(x)
    train <- parts$train
    set.seed(seed + 1000L)
    val <- sort(sample(nrow(train), round(nrow(train) / 5)))
    lv <- sapply(bases, function(b) fit_score(train[-val, , drop = FALSE], train[val, , drop = FALSE], b)$value)
    lt <- sapply(bases, function(b) fit_score(train, parts$test, b)$value)
    single <- bases[which.max(colMeans(lv))]
    pairs <- utils::combn(bases, 2L, simplify = FALSE)
    grid <- seq(0, 1, by = 0.05)
    best <- list(score = -Inf)
    for (p in pairs) {
      for (w in grid) {
        s <- mean(blend(lv[, p[1L]], lv[, p[2L]], w))
        if (s > best$score) best <- list(score = s, pair = p, w = w)
      }
    }
    set.seed(seed)
    auto <- velmora(train)
    set.seed(seed)
    twice <- velmora(train, base = single, n_models = 2L)
    rows[[name]] <- data.frame(
      data = name, n = nrow(x), d = ncol(x),
      none = mean(lt[, "none"]), whiten = mean(lt[, "whiten"]),
      mixture = mean(lt[, "mixture"]),
      auto = mean(predict(auto, parts$test)),
      auto_chose = auto$base_choice$chosen,
      picked = single,
      picked_score = mean(lt[, single]),
      picked_x2 = mean(predict(twice, parts$test)),
      blend = sprintf("%s %.2f + %s %.2f", best$pair[1L], best$w, best$pair[2L], 1 - best$w),
      blend_score = mean(blend(lt[, best$pair[1L]], lt[, best$pair[2L]], best$w)),
      stringsAsFactors = FALSE
    )
    rows[[name]]$blend_gain <- rows[[name]]$blend_score - rows[[name]]$picked_x2
    message(name, " done")
  }
  out <- do.call(rbind, rows)
  cat("\n## Test mean log density by base, the pick on validation rows, and the best blend\n\n")
  print(knitr::kable(out, digits = 3, row.names = FALSE))
  cat(sprintf(
    "\nBlend beats the picked base fitted twice on %d of %d sets (mean gain %.3f nats).\n",
    sum(out$blend_gain > 0), nrow(out), mean(out$blend_gain)
  ))
}

time_section <- function() {
  # Mclust() finds mclustBIC() on the search path.
  suppressPackageStartupMessages(library(mclust))
  set.seed(7L)
  x <- banded_mixture(
    10000L, rbind(rep(0, 5), rep(2, 5), c(-2, 2, -2, 2, -2)),
    c(1, 0.5, 0.7), c(0.6, -0.3, 0.8)
  )$x
  timed <- function(expr) {
    t <- system.time(expr)[["elapsed"]]
    t
  }
  res <- data.frame(what = character(), seconds = numeric(), stringsAsFactors = FALSE)
  for (rep in 1:2) {
    for (b in c("none", "auto", "mixture")) {
      set.seed(1L)
      res[nrow(res) + 1L, ] <- list(paste0("velmora(base = \"", b, "\")"), timed(velmora(x, base = b)))
    }
    set.seed(1L)
    res[nrow(res) + 1L, ] <- list(
      "mclust fit of the mixture base alone",
      timed(mclust::Mclust(x, G = 1:9, modelNames = "VVV", verbose = FALSE))
    )
  }
  agg <- stats::aggregate(seconds ~ what, res, min)
  agg$ratio_to_none <- agg$seconds / agg$seconds[agg$what == "velmora(base = \"none\")"]
  cat("\n## Fit time, 10,000 x 5 Gaussian mixture (best of 2, elapsed seconds)\n\n")
  print(knitr::kable(agg, digits = 2, row.names = FALSE))
}

bench_begin("bases", args, tag = if ("accuracy" %in% sections) paste0("seed", seed))
if ("accuracy" %in% sections) accuracy_section()
if ("time" %in% sections) time_section()
bench_end()

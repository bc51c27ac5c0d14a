# Densities of rows with missing values: how far predict()'s integral over
# the missing columns is from a fine numerical one, and how many effective
# draws the importance resampling of impute() has.
#
# Marginals: for each model (tables shipped with R, every base), 12 rows
# with one column missing are scored by predict() and by the integral of
# exp(predict()) of the full rows over the missing column (a grid of 4,001
# points across the column's range and twice its spread beyond, or the sum
# over a discrete column's values), and 4 rows with two continuous columns
# missing against a grid of 201 x 201 points. The table gives the mean and
# largest absolute difference in nats, and predict()'s seconds per row.
#
# Resampling: impute() on the tables of bench/impute.R with 20% of cells
# missing completely at random; rows with two or more numeric holes, or
# numeric and categorical ones, are filled by importance resampling from
# 1,152 proposal points. The table gives the effective sample size of each
# such row's weights, (sum w)^2 / sum w^2.
#
# Speed: predict() on 1,000 rows of a 5-column table with one hole each.
#
#   R_LIBS=<library with velmora> Rscript bench/holes.R [error] [speed] [ess]

source(file.path("bench", "common.R"))
source(file.path("bench", "internals.R"))
vi <- velmora_internals(c("holes_draw", "take_rows"))
suppressPackageStartupMessages(library(velmora))

parts <- commandArgs(trailingOnly = TRUE)
if (!length(parts)) parts <- c("error", "speed", "ess")
bench_begin("holes", tag = if (!setequal(parts, c("error", "speed", "ess"))) paste(parts, collapse = "-"))

fit_quiet <- function(x, ...) {
  set.seed(3)
  suppressMessages(velmora(x, ...))
}

factors <- function() {
  m <- mtcars[, c("mpg", "wt", "hp")]
  m$cyl <- factor(mtcars$cyl)
  m$am <- factor(mtcars$am)
  m$gear <- factor(mtcars$gear)
  m
}
airq <- function() {
  aq <- airquality[complete.cases(airquality), c("Ozone", "Solar.R", "Wind", "Temp")]
  rownames(aq) <- NULL
  aq
}

cases <- list(
  list(name = "faithful, base none", x = faithful, base = "none", pair = NULL),
  list(name = "faithful, whiten", x = faithful, base = "whiten", pair = NULL),
  list(name = "iris, mixture", x = iris, base = "mixture", pair = c("Sepal.Width", "Petal.Width")),
  list(name = "mtcars (factors), table", x = factors(), base = "auto", pair = c("mpg", "hp")),
  list(name = "airquality (counts)", x = airq(), base = "auto", pair = c("Wind", "Temp"))
)

grid_for <- function(v, n) {
  if (is.factor(v)) return(list(values = factor(levels(v), levels = levels(v)), width = 1))
  if (is.integer(v)) {
    r <- range(v)
    s <- diff(r)
    return(list(values = as.integer(seq(floor(r[1] - s), ceiling(r[2] + s))), width = 1))
  }
  r <- range(v)
  s <- diff(r)
  g <- seq(r[1] - s, r[2] + s, length.out = n)
  list(values = g, width = g[2] - g[1])
}

log_sum <- function(l, w) max(l) + log(sum(exp(l - max(l))) * w)

if ("error" %in% parts) {
  rows_out <- list()
  for (case in cases) {
    fit <- fit_quiet(case$x, base = case$base)
    x <- case$x
    set.seed(9)
    rows <- sample(nrow(x), 12)
    err1 <- numeric()
    secs <- numeric()
    for (r in rows) {
      col <- names(x)[sample(ncol(x), 1)]
      holed <- x[r, ]
      is.na(holed[[col]]) <- 1
      t0 <- proc.time()[[3]]
      got <- predict(fit, holed)
      secs <- c(secs, proc.time()[[3]] - t0)
      g <- grid_for(x[[col]], 4001)
      full <- x[rep(r, length(g$values)), ]
      full[[col]] <- g$values
      err1 <- c(err1, abs(got - log_sum(predict(fit, full), g$width)))
    }
    err2 <- numeric()
    if (!is.null(case$pair)) {
      for (r in rows[1:4]) {
        holed <- x[r, ]
        for (col in case$pair) is.na(holed[[col]]) <- 1
        got <- predict(fit, holed)
        ga <- grid_for(x[[case$pair[1]]], 201)
        gb <- grid_for(x[[case$pair[2]]], 201)
        full <- x[rep(r, length(ga$values) * length(gb$values)), ]
        full[[case$pair[1]]] <- rep(ga$values, length(gb$values))
        full[[case$pair[2]]] <- rep(gb$values, each = length(ga$values))
        err2 <- c(err2, abs(got - log_sum(predict(fit, full), ga$width * gb$width)))
      }
    }
    rows_out[[length(rows_out) + 1L]] <- data.frame(
      model = case$name, base = paste(vapply(fit$components[[1L]]$base, `[[`, "", "type"), collapse = " + "),
      one_mean = mean(err1), one_max = max(err1),
      two_mean = if (length(err2)) mean(err2) else NA, two_max = if (length(err2)) max(err2) else NA,
      seconds_per_row = mean(secs)
    )
    message(case$name, " done")
  }
  res <- do.call(rbind, rows_out)
  cat("Error of predict() on rows with missing values against a fine numerical integral (nats)\n\n")
  cat("| model | base | one missing: mean | max | two missing: mean | max | seconds per row (one missing) |\n")
  cat("|---|---|---:|---:|---:|---:|---:|\n")
  for (i in seq_len(nrow(res))) {
    with(res[i, ], cat(sprintf("| %s | %s | %.4f | %.4f | %s | %s | %.3f |\n", model,
                               if (nzchar(base)) base else "none", one_mean, one_max,
                               if (is.na(two_mean)) "" else sprintf("%.4f", two_mean),
                               if (is.na(two_max)) "" else sprintf("%.4f", two_max),
                               seconds_per_row)))
  }
}

# ---- scoring many rows with holes ------------------------------------------------
if ("speed" %in% parts) {
  # 1,000 rows of a 5-column table, one hole a row in a column drawn at random:
  # predict()'s elapsed seconds per row over the whole call.
  cat("\npredict() on 1,000 rows with one hole each (5 columns)\n\n")
  cat("| table | base | seconds per row |\n|---|---|---:|\n")
  gaussian5 <- function() {
    set.seed(1)
    z <- matrix(rnorm(2000 * 5), 2000) %*% chol(0.5 + 0.5 * diag(5))
    x <- as.data.frame(z)
    names(x) <- paste0("x", 1:5)
    x
  }
  airq_month <- function() {
    aq <- airquality[complete.cases(airquality), c("Ozone", "Solar.R", "Wind", "Temp", "Month")]
    aq$Month <- factor(aq$Month)
    rownames(aq) <- NULL
    aq
  }
  speed_tables <- list("Gaussian, 2,000 rows" = gaussian5(),
                       "airquality (counts, Month a factor)" = airq_month(), iris = iris)
  for (name in names(speed_tables)) {
    x <- speed_tables[[name]]
    fit <- fit_quiet(x)
    set.seed(2)
    newd <- x[sample(nrow(x), 1000, replace = TRUE), ]
    holes <- sample(ncol(x), nrow(newd), replace = TRUE)
    for (j in seq_len(ncol(x))) is.na(newd[[j]]) <- holes == j
    secs <- system.time(predict(fit, newd))[["elapsed"]]
    cat(sprintf("| %s | %s | %.4f |\n", name,
                paste(vapply(fit$components[[1L]]$base, `[[`, "", "type"), collapse = " + "), secs / nrow(newd)))
  }
}

# ---- effective sample sizes of the resampling ----------------------------------
if ("ess" %in% parts) {
  ess_tables <- list(airquality = airq(), iris = iris, crabs = MASS::crabs[, c("sp", "sex", "FL", "RW", "CL", "CW", "BD")],
                     mtcars = factors())
  cat("\nEffective sample size of importance resampling (1,152 points per row), 20% of cells missing\n\n")
  cat("| table | rows resampled | ESS: min | 10% | median |\n|---|---:|---:|---:|---:|\n")
  for (name in names(ess_tables)) {
    x <- ess_tables[[name]]
    set.seed(5)
    miss <- matrix(runif(nrow(x) * ncol(x)) < 0.2, nrow(x))
    xh <- x
    for (j in seq_along(xh)) is.na(xh[[j]]) <- miss[, j]
    xh <- xh[rowSums(!miss) > 0, ]
    fit <- fit_quiet(xh)
    enc <- vi$take_rows(fit, xh, seq_len(nrow(xh)), seq_len(ncol(xh)), "x")
    set.seed(6)
    ess <- attr(vi$holes_draw(fit, enc, 1L), "ess")
    ess <- ess[!is.na(ess)]
    cat(sprintf("| %s | %d | %.0f | %.0f | %.0f |\n", name, length(ess), min(ess),
                stats::quantile(ess, 0.1), stats::median(ess)))
  }
}
bench_end()

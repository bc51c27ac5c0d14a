# What would scoring the training rows cost if the fit did it, against the
# fit itself? This decides whether logLik() and predict() without newdata
# read log densities computed during the fit, or compute them on demand
# from the training rows kept in the model.
#
# Data, each fitted with base = "auto" (the default) and base = "none":
#   continuous  20,000 rows of 3 continuous columns (two correlated);
#   mixed       5,000 rows of 6 columns: 2 recorded (whole years, income
#               to 100), counts, 2 factors and a recorded score (2 decimals);
#   Cars93      MASS::Cars93, 93 rows of 8 mixed columns (if MASS is there).
# For each: the fit's time, predict() on the training rows (once; it draws
# no random numbers), their ratio, and the memory of the training rows kept
# (object.size of `training_rows`) against that of the whole model.
#
# Usage: Rscript bench/training_score.R

suppressPackageStartupMessages(library(velmora))
source(file.path("bench", "common.R"))
bench_begin("training_score")

make_mixed <- function(n) {
  data.frame(
    age = round(stats::rnorm(n, 40, 12)),
    income = round(stats::rlnorm(n, 10, 0.5), -2),
    kids = stats::rpois(n, 1.5),
    sex = factor(sample(c("f", "m"), n, TRUE)),
    region = factor(sample(letters[1:5], n, TRUE)),
    score = round(stats::rnorm(n), 2)
  )
}
set.seed(1)
cont <- data.frame(a = stats::rnorm(20000), b = stats::rexp(20000))
cont$c <- stats::rnorm(20000) + cont$a
sets <- list(continuous = cont, mixed = make_mixed(5000))
if (requireNamespace("MASS", quietly = TRUE)) {
  sets$Cars93 <- MASS::Cars93[c("Price", "MPG.city", "Type", "Cylinders",
                                "Horsepower", "Origin", "Passengers", "Weight")]
}

rows <- list()
for (name in names(sets)) {
  for (base in c("auto", "none")) {
    set.seed(2)
    fit_s <- system.time(
      fit <- suppressMessages(velmora(sets[[name]], base = base))
    )[["elapsed"]]
    score_s <- system.time(p <- predict(fit))[["elapsed"]]
    rows[[length(rows) + 1L]] <- data.frame(
      data = name, base = base, rows = fit$n_obs, fit_s = fit_s,
      score_s = score_s, ratio = score_s / fit_s,
      rows_kb = as.numeric(utils::object.size(fit$training_rows)) / 1024,
      model_kb = as.numeric(utils::object.size(fit)) / 1024
    )
  }
}
cat("\n")
print(do.call(rbind, rows), digits = 3, row.names = FALSE)
bench_end()

# The table part against the plain cells when categorical columns go with a
# continuous one: two copies of a three-level factor and a normal column
# whose mean follows the factor; 400 training rows, 2,000 test rows, six
# seeds, with the table part (the default) and without it, side by side.
# Reports the mean test log-likelihood, how often the copies agree in
# 5,000 draws, and the drawn mean of the continuous column per level (the
# data have 0, 2 and 4).
#
# Usage: Rscript bench/table_mixed.R

suppressPackageStartupMessages(library(velmora))
source(file.path("bench", "internals.R"), local = TRUE)
set.seed(6); n <- 400L
gen <- function(n) { f <- factor(sample(c("lo", "mid", "hi"), n, TRUE, prob = c(0.5, 0.3, 0.2))); data.frame(f = f, f2 = f, x = rnorm(n, c(lo = 0, mid = 2, hi = 4)[as.character(f)])) }
d <- gen(n); te <- gen(2000)
res <- NULL
for (s in 1:6) for (kind in c("table", "plain")) {
  set.seed(s)
  fit <- if (kind == "table") {
    velmora(d, base = "none")
  } else {
    with_internal_replaced("fit_table_base", function(x, columns) NULL, velmora(d, base = "none"))
  }
  dr <- simulate(fit, 5000, seed = 1)
  m <- tapply(dr$x, dr$f, mean)
  res <- rbind(res, data.frame(seed = s, kind = kind, heldout = mean(predict(fit, te)), agree = mean(dr$f == dr$f2), m_lo = m[["lo"]], m_mid = m[["mid"]], m_hi = m[["hi"]]))
}
print(res, digits = 3)
print(aggregate(cbind(heldout, agree) ~ kind, res, mean), digits = 3)

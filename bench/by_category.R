# The mixture base conditioned on the categorical columns, against the
# pooled mixture it replaces, on four sets that mix categorical and
# continuous columns: iris, MASS::birthwt (low, race, smoke, ht and ui as
# factors and logicals), MASS::Cars93 (four measurements, Origin and
# DriveTrain) and a simulated two-class table whose classes differ in
# location and shape. Each set is split 80/20 under three seeds; every
# split is fitted with `base = "auto"` and with `base = "mixture"`, with the
# groups switched off ("pooled", as before they existed) and with a group
# for every combination of at least `rows` rows per continuous variable
# (3, 5 and 10). Reports the mean held-out log density and how often 3,000
# draws keep the class and its measurement together: iris, the share of
# draws where "setosa" and Petal.Length < 2.5 agree (all rows of the data
# do); birthwt, the share with low == (bwt < 2500) (all rows); two-class,
# the share whose x1 has the sign of its class (98% of rows).
#
# Usage: Rscript bench/by_category.R

suppressPackageStartupMessages({
  library(velmora)
  library(MASS)
})
source(file.path("bench", "internals.R"), local = TRUE)

bw <- MASS::birthwt
birthwt_set <- data.frame(
  low = bw$low == 1, age = as.double(bw$age), lwt = as.double(bw$lwt),
  race = factor(bw$race, 1:3, c("white", "black", "other")),
  smoke = bw$smoke == 1, ptl = bw$ptl, ht = bw$ht == 1, ui = bw$ui == 1,
  ftv = bw$ftv, bwt = as.double(bw$bwt)
)
cars <- MASS::Cars93
cars_set <- data.frame(
  Price = cars$Price, MPG = as.double(cars$MPG.city),
  Horsepower = as.double(cars$Horsepower), Weight = as.double(cars$Weight),
  Origin = cars$Origin, DriveTrain = cars$DriveTrain
)
set.seed(11)
two_class <- local({
  n <- 600L
  cls <- factor(sample(c("a", "b"), n, TRUE, prob = c(0.6, 0.4)))
  a <- cls == "a"
  x1 <- ifelse(a, rnorm(n, -2, 0.7), rnorm(n, 2, 1.2))
  x2 <- ifelse(a, 0.9 * x1 + rnorm(n, 0, 0.3), -0.5 * x1 + rnorm(n, 0, 1))
  data.frame(cls = cls, x1 = x1, x2 = x2)
})

sets <- list(
  iris = list(data = iris, agree = function(s) mean((s$Species == "setosa") == (s$Petal.Length < 2.5))),
  birthwt = list(data = birthwt_set, agree = function(s) mean(s$low == (s$bwt < 2500))),
  cars93 = list(data = cars_set, agree = function(s) NA_real_),
  two_class = list(data = two_class, agree = function(s) mean((s$cls == "b") == (s$x1 > 0)))
)
variants <- c(pooled = Inf, rows3 = 3, rows5 = 5, rows10 = 10)

res <- NULL
for (name in names(sets)) {
  d <- sets[[name]]$data
  for (seed in 1:3) {
    set.seed(seed)
    test <- sort(sample.int(nrow(d), round(0.2 * nrow(d))))
    train <- d[-test, ]
    for (base in c("auto", "mixture")) for (v in names(variants)) {
      set.seed(100 + seed)
      fit <- with_internal_replaced("mixture_group_rows", variants[[v]],
        suppressMessages(suppressWarnings(velmora(train, base = base))))
      part <- Filter(function(p) identical(p$type, "mixture"), fit$components[[1L]]$base)
      groups <- if (length(part)) length(part[[1L]]$groups) else NA_integer_
      draws <- simulate(fit, 3000, seed = 1)
      res <- rbind(res, data.frame(
        set = name, seed = seed, base = base, variant = v,
        chosen = velmora_internals("base_label")$base_label(fit$components[[1L]]$base),
        groups = groups,
        heldout = mean(predict(fit, d[test, ])),
        agree = sets[[name]]$agree(draws)
      ))
    }
  }
  cat(name, "done\n")
}
print(res, digits = 4)
cat("\nMean over seeds:\n")
print(aggregate(cbind(heldout, agree, groups) ~ set + base + variant, res, mean,
                na.action = na.pass), digits = 4)

# Fits the Old Faithful eruption data, mapped to the unit cube, and prints what
# the fit returned.
library(velmora)
x <- as.matrix(datasets::faithful)
lower <- apply(x, 2, min)
upper <- apply(x, 2, max)
width <- upper - lower
lower <- lower - 0.05 * width
upper <- upper + 0.05 * width
u <- sweep(sweep(x, 2, lower), 2, upper - lower, "/")
set.seed(1)
fit <- .Call(velmora:::`_velmora_do_boosting`, u, 0.9, 0.25, 10L, 20L, 200L,
             0.1, 10L, 32L, 0.9, 0, 5L, TRUE)
str(fit, max.level = 1, give.attr = FALSE)

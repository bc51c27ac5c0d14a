# End-to-end example on the Old Faithful eruption data: fit on three quarters
# of the rows, report the fit and its held-out log-likelihood, draw a sample
# and write the plots as PNG files under out/.
library(velmora)

x <- datasets::faithful
set.seed(1)
test <- sample(nrow(x), round(nrow(x) / 4))
train <- x[-test, ]

# The support is set from all rows so that no held-out point falls outside.
lower <- apply(x, 2, min)
upper <- apply(x, 2, max)
support <- cbind(lower - 0.05 * (upper - lower), upper + 0.05 * (upper - lower))

fit <- velmora(train, support = support, verbose = TRUE)
print(fit)
print(summary(fit))

held_out <- mean(predict(fit, x[test, ]))
cat(sprintf(
  "\nHeld-out log-likelihood: %.4f per point (%d points)\n",
  held_out, length(test)
))
uniform <- -sum(log(support[, 2] - support[, 1]))
cat(sprintf("Uniform density on the support, for reference: %.4f\n", uniform))

draws <- simulate(fit, nrow(x), seed = 2)
cat("\nFirst simulated points:\n")
print(head(draws))

dir.create("out", showWarnings = FALSE)
files <- c(
  density = "out/density.png",
  improvement = "out/improvement.png",
  importance = "out/importance.png",
  samples = "out/samples.png"
)
for (panel in c("density", "improvement", "importance")) {
  grDevices::png(files[[panel]], width = 800, height = 640)
  plot(fit, which = panel)
  invisible(grDevices::dev.off())
}
grDevices::png(files[["samples"]], width = 1200, height = 600)
graphics::par(mfrow = c(1, 2))
lim <- list(xlim = support[1, ], ylim = support[2, ])
plot(x, main = "Old Faithful data", pch = 20, xlim = lim$xlim, ylim = lim$ylim)
plot(draws, main = "Simulated from the fit", pch = 20, col = "firebrick",
     xlim = lim$xlim, ylim = lim$ylim)
invisible(grDevices::dev.off())

cat("\nPlots written:\n")
cat(paste0("  ", normalizePath(files), "\n"), sep = "")

# End-to-end example on the Old Faithful eruption data: fit on three quarters
# of the rows, report the fit and its held-out log-likelihood, draw a sample
# and write the plots as PNG files under man/figures/, where the README shows
# them.
library(velmora)

x <- datasets::faithful
set.seed(1)
test <- sample(nrow(x), round(nrow(x) / 4))
train <- x[-test, ]

# The default support is unbounded, so held-out rows beyond the training
# range still get a finite log density. Waiting times are whole minutes.
fit <- velmora(train, discrete = "waiting", verbose = TRUE)
print(fit)
print(summary(fit))

held_out <- mean(predict(fit, x[test, ]))
cat(sprintf(
  "\nHeld-out log-likelihood: %.4f per point (%d points)\n",
  held_out, length(test)
))
# A normal fitted to the same rows, with waiting read as whole minutes the
# same way (its density over a minute's cell is close to the density at
# the value times the width 1).
mu <- colMeans(train)
r <- chol(stats::cov(train))
z <- backsolve(r, t(as.matrix(x[test, ])) - mu, transpose = TRUE)
normal <- mean(-colSums(z^2) / 2 - sum(log(diag(r))) - log(2 * pi))
cat(sprintf("A bivariate normal, for reference: %.4f\n", normal))

draws <- simulate(fit, nrow(x), seed = 2)
cat("\nFirst simulated points:\n")
print(head(draws))

figures <- file.path("man", "figures")
dir.create(figures, showWarnings = FALSE, recursive = TRUE)
views <- c("density", "residuals", "improvement", "importance", "samples")
files <- stats::setNames(file.path(figures, paste0("demo-", views, ".png")), views)
# Sizes are in pixels at 110 dpi; the files have twice the pixels in each
# direction (and twice the resolution, so the same layout), to stay sharp on
# high-density screens and when a page scales them.
png_file <- function(file, width, height, scale = 2) {
  grDevices::png(file, width = width * scale, height = height * scale,
                 res = 110 * scale)
}
sizes <- list(
  density = c(760, 600), residuals = c(1000, 480),
  improvement = c(760, 520), importance = c(640, 400)
)
for (panel in names(sizes)) {
  png_file(files[[panel]], sizes[[panel]][1], sizes[[panel]][2])
  drawn <- plot(fit, which = panel)
  invisible(grDevices::dev.off())
  if (panel == "density") {
    cat("\nDensity levels of the probability contours:\n")
    print(drawn$density$levels)
  }
  if (panel == "residuals") {
    cat(sprintf(
      "\nMost dependent residual pair: %s, binned mutual information %.4f nats (%.4f if independent)\n",
      paste(drawn$residuals$pair, collapse = " and "),
      drawn$residuals$mutual_information, drawn$residuals$under_independence
    ))
  }
}
png_file(files[["samples"]], 1000, 480)
graphics::par(mfrow = c(1, 2))
lim <- list(xlim = range(x[, 1], draws[, 1]), ylim = range(x[, 2], draws[, 2]))
plot(x, main = "Old Faithful data", pch = 20, xlim = lim$xlim, ylim = lim$ylim)
plot(draws, main = "Simulated from the fit", pch = 20, col = "firebrick",
     xlim = lim$xlim, ylim = lim$ylim)
invisible(grDevices::dev.off())

cat("\nPlots written:\n")
cat(paste0("  ", files, "\n"), sep = "")

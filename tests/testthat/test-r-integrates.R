# The density integrates to one through every layer and over every kind of
# column: the log-Jacobians of the layers and maps, and the cells of
# discrete and recorded columns, must add up to a proper density.

# Midpoint rule over the whole line, x = centre + scale * tan(a) for a on
# (-pi/2, pi/2): the tails count too.
line_grid <- function(n, centre, scale) {
  a <- pi * ((seq_len(n) - 0.5) / n - 0.5)
  list(x = centre + scale * tan(a), w = scale * pi / cos(a)^2 / n)
}

test_that("the density integrates to one through every layer and column kind", {
  set.seed(11)
  n <- 300L
  group <- sample.int(3L, n, replace = TRUE)
  a <- stats::rnorm(n, c(-2, 0, 3)[group])
  b <- 0.8 * a + stats::rnorm(n, 0, 0.7)
  colour <- factor(c("red", "green", "blue")[group])
  # Each case: the data, the base, and the columns summed over (their
  # values, each with weight one: a probability, or a density in the
  # column's own units on a grid of step one), the others integrated on a
  # grid.
  cases <- list(
    list(name = "none, continuous", x = data.frame(a, b), base = "none",
         layers = "none"),
    list(name = "whiten, continuous", x = data.frame(a, b), base = "whiten",
         layers = "whiten"),
    list(name = "mixture, continuous", x = data.frame(a, b), base = "mixture",
         layers = "mixture"),
    list(name = "table, categorical and logical",
         x = data.frame(a, colour, big = b > 0), base = "none", layers = "table",
         sums = list(colour = levels(colour), big = c(FALSE, TRUE))),
    list(name = "mixture by category", x = data.frame(a, b, colour),
         base = "mixture", layers = "mixture",
         sums = list(colour = levels(colour))),
    list(name = "recorded", x = data.frame(a, b = round(b, 1)), base = "none",
         layers = "none"),
    list(name = "count", x = data.frame(a, k = stats::rpois(n, exp(a / 3))),
         base = "none", layers = "none", sums = list(k = 0:80)),
    list(name = "date",
         x = data.frame(a, day = as.Date("2024-03-01") + round(10 * b)),
         base = "none", layers = "none",
         sums = list(day = as.Date("2024-03-01") + seq(-400L, 400L)))
  )
  for (case in cases) {
    fit <- suppressMessages(velmora(case$x, base = case$base,
                                    n_trees_marginal = 10L, n_trees_joint = 40L))
    expect_identical(velmora:::base_label(fit$components[[1L]]$base), case$layers, info = case$name)
    grids <- list()
    weights <- list()
    for (col in names(case$x)) {
      if (col %in% names(case$sums)) {
        grids[[col]] <- case$sums[[col]]
        weights[[col]] <- rep(1, length(case$sums[[col]]))
      } else {
        v <- case$x[[col]]
        g <- line_grid(300L, mean(v), 3 * stats::sd(v))
        grids[[col]] <- g$x
        weights[[col]] <- g$w
      }
    }
    points <- expand.grid(grids, KEEP.OUT.ATTRS = FALSE, stringsAsFactors = FALSE)
    w <- Reduce(function(acc, x) as.vector(outer(acc, x)), weights)
    mass <- sum(exp(predict(fit, points)) * w)
    # The midpoint rule on 300 points per continuous axis leaves an error of
    # a few tenths of a percent on these piecewise smooth densities (the
    # trees' boxes make jumps the rule straddles): 0.41% at most over these
    # cases. A density that missed a log-Jacobian or the width of a
    # cell would be off by a factor, far beyond 2%.
    expect_equal(mass, 1, tolerance = 0.02, info = case$name)
  }
})

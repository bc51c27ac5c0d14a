# Contour levels, the residual diagnostic and the plot panels.

# Share of points whose density is above (`strict`) or at least a level.
share_at_least <- function(density, level, strict = FALSE) {
  mean(if (strict) density > level else density >= level)
}

test_that("levels of a known density enclose their probabilities", {
  # Standard bivariate normal: the region {f >= c} holds 1 - 2 * pi * c.
  set.seed(11)
  n <- 20000L
  dens2 <- function(z) exp(-rowSums(z^2) / 2) / (2 * pi)
  probs <- c(0.1, 0.25, 0.5, 0.75, 0.95, 0.99)
  levels <- velmora:::probability_levels(dens2(matrix(rnorm(2 * n), n)), probs)
  expect_named(levels, c("10%", "25%", "50%", "75%", "95%", "99%"))
  expect_lt(max(abs(levels - (1 - probs) / (2 * pi))), 0.015 / (2 * pi))
  fresh <- dens2(matrix(rnorm(2 * n), n))
  for (i in seq_along(probs)) {
    se <- sqrt(probs[i] * (1 - probs[i]) * 2 / n)
    expect_lt(abs(share_at_least(fresh, levels[[i]]) - probs[i]), 4 * se)
  }
})

test_that("the contour levels of a fit enclose their stated probabilities", {
  set.seed(2)
  fit <- velmora(two_clusters(600L), n_trees_marginal = 10L, n_trees_joint = 60L)
  probs <- c(0.25, 0.5, 0.75, 0.95)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  drawn <- plot(fit, which = "density", probs = probs, n_grid = 40L)
  levels <- drawn$density$levels
  expect_identical(drawn$density$probs, probs)
  expect_true(all(diff(levels) < 0))
  # A sample independent of the one that set the levels. The fitted density
  # is piecewise constant, so a level may sit on a flat cell: the region
  # strictly above it holds at most p and the closed region at least p.
  m <- 20000L
  fresh <- predict(fit, simulate(fit, m, seed = 99L), type = "density")
  for (i in seq_along(probs)) {
    p <- probs[i]
    tol <- 4 * sqrt(p * (1 - p) * (1 / 10000 + 1 / m))
    expect_lte(share_at_least(fresh, levels[[i]], strict = TRUE), p + tol)
    expect_gte(share_at_least(fresh, levels[[i]]), p - tol)
  }
})

test_that("grid interpolation is exact for bilinear functions", {
  gx <- c(-1, 0, 0.5, 2)
  gy <- c(3, 4, 7)
  f <- function(x, y) 1 + 2 * x - 3 * y + 0.5 * x * y
  z <- outer(gx, gy, f)
  px <- c(-1, -0.3, 0.2, 1.9, 2)
  py <- c(3, 6.5, 3.1, 4, 7)
  expect_equal(velmora:::interpolate_grid(gx, gy, z, px, py), f(px, py))
})

test_that("the dependence measure finds a dependence that ranks miss", {
  set.seed(5)
  n <- 3000L
  u <- matrix(runif(4L * n), n, 4L, dimnames = list(NULL, c("a", "b", "c", "d")))
  # A V shape: strongly dependent, yet with no rank correlation.
  u[, "c"] <- abs(2 * u[, "a"] - 1) * 0.9 + 0.1 * runif(n)
  best <- velmora:::most_dependent_pair(u)
  expect_setequal(best$pair, c("a", "c"))
  expect_lt(abs(best$spearman), 0.1)
  expect_gt(best$mutual_information, 10 * best$under_independence)

  indep <- velmora:::binned_mutual_information(runif(n), runif(n), k = 10L)
  expect_lt(indep[["mi"]], 3 * indep[["null"]])
})

test_that("every view draws for one, two and several variables", {
  set.seed(4)
  cases <- list(
    one = list(x = stats::rnorm(200L), pairs = NULL),
    two = list(x = two_clusters(200L), pairs = NULL),
    four = list(
      x = cbind(two_clusters(200L), c = stats::runif(200L),
                d = stats::rexp(200L)),
      pairs = 6L
    ),
    # A constant column is left out of the views, wherever it sits.
    constant = list(
      x = data.frame(a = stats::rnorm(200L), k = 5, b = stats::rexp(200L)),
      pairs = NULL
    ),
    # More variables and stages than fit on a page or in one panel.
    twelve = list(
      x = as.data.frame(matrix(stats::rnorm(200L * 12L), 200L, 12L)),
      pairs = 15L
    )
  )
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (name in names(cases)) {
    case <- cases[[name]]
    fit <- suppressMessages(quick_fit(case$x))
    drawn <- plot(fit, n_grid = 25L, n_sim = 2000L)
    expect_named(drawn, c("density", "improvement", "importance", "residuals"))
    levels <- drawn$density$levels
    if (fit$n_vars == 1L) {
      expect_null(levels)
      expect_null(drawn$residuals$pair)
    } else if (fit$n_vars == 2L) {
      expect_named(levels, c("25%", "50%", "75%", "95%"))
    } else {
      expect_identical(dim(levels), c(4L, case$pairs))
      expect_true(all(apply(levels, 2L, diff) < 0))
    }
    if (fit$n_vars > 1L) {
      expect_true(all(drawn$residuals$pair %in% fit$var_names))
      expect_gte(drawn$residuals$mutual_information, 0)
    }
    if (fit$n_vars > 2L) {
      expect_setequal(c(drawn$density$vars, drawn$density$left_out),
                      fit$var_names)
    }
    share <- drawn$importance$share
    expect_setequal(names(share), fit$var_names)
    expect_false(is.unsorted(rev(share)))
  }
})

test_that("the pairs shown are the dependent ones, not the tied or important ones", {
  set.seed(12)
  n <- 600L
  a <- stats::rnorm(n)
  c <- stats::rnorm(n)
  e <- stats::runif(n)
  data <- cbind(
    # A column of three values and independent noise that importance ranks
    # first, as ties of a rounded column make it do.
    tied = sample(1:3, n, replace = TRUE),
    noise1 = stats::rnorm(n), noise2 = stats::rexp(n), noise3 = stats::runif(n),
    a = a, b = a^2 + stats::rnorm(n, 0, 0.2),        # no correlation
    c = c, d = exp(c + stats::rnorm(n, 0, 0.3)),     # skewed
    e = e, f = round(10 * e + stats::runif(n))       # tied, yet dependent
  )
  fake <- list(variable_importance = stats::setNames(
    c(50, 4, 3, 2, 1, 1, 1, 1, 1, 1), colnames(data)
  ))
  by_dependence <- colnames(data)[velmora:::choose_pair_vars(fake, data)]
  expect_setequal(by_dependence, c("a", "b", "c", "d", "e", "f"))
  # Each dependent pair sits side by side.
  expect_equal(abs(diff(match(c("a", "b"), by_dependence))), 1)
  by_importance <- velmora:::choose_pair_vars(fake, data, "importance")
  expect_identical(colnames(data)[by_importance[1:4]],
                   c("tied", "noise1", "noise2", "noise3"))
  dep <- velmora:::pair_dependence(data)
  expect_lt(max(abs(dep["tied", setdiff(colnames(data), "tied")])),
            0.2 * min(dep["a", "b"], dep["c", "d"], dep["e", "f"]))
})

test_that("`vars` picks the variables of the matrix and their order", {
  set.seed(9)
  x <- data.frame(a = stats::rnorm(150L), b = stats::rnorm(150L),
                  c = stats::rexp(150L), d = stats::runif(150L))
  fit <- quick_fit(x)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  cases <- list(
    list(vars = c("d", "a"), shown = c("d", "a")),
    list(vars = c(3, 1, 2), shown = c("c", "a", "b"))
  )
  for (case in cases) {
    drawn <- plot(fit, which = "density", vars = case$vars, n_grid = 20L,
                  n_sim = 500L)$density
    expect_identical(drawn$vars, case$shown)
    expect_identical(drawn$left_out, setdiff(names(x), case$shown))
    expect_identical(colnames(drawn$levels)[1L],
                     paste(case$shown[1:2], collapse = ":"))
  }
})

test_that("on a log axis the image cells and contours sit on the grid drawn", {
  set.seed(7)
  x <- data.frame(income = exp(stats::rnorm(400L, 10, 1)),
                  age = stats::rnorm(400L, 40, 10))
  fit <- quick_fit(x)
  panel <- velmora:::density_panel_2d(fit, 30L, c(0.5, 0.9), 2000L,
                                      logged = c(TRUE, FALSE))
  lx <- log10(panel$gx)
  # Grid even in log units; each cell centred on its point in log units.
  expect_equal(diff(lx), rep(diff(lx)[1L], length(lx) - 1L))
  inner <- 2:(length(lx) - 1L)
  lb <- log10(panel$bx)
  expect_equal((lb[inner] + lb[inner + 1L]) / 2, lx[inner])
  expect_equal(diff(panel$by)[inner], diff(panel$gy)[inner])
  # Every contour vertex lies where the density, interpolated between the
  # grid points in the units of the axes, crosses its level.
  for (i in seq_along(panel$levels)) {
    pieces <- panel$contours[[i]]
    expect_gt(length(pieces), 0L)
    for (p in pieces) {
      z <- velmora:::interpolate_grid(lx, panel$gy, panel$z, log10(p$x), p$y)
      expect_equal(z, rep(panel$levels[[i]], length(z)), tolerance = 1e-8)
    }
  }
  expect_true(all(panel$bx > 0))
  # The image is the density of log10(income), which peaks at the median,
  # 10 / log(10) = 4.34, where the points are densest as drawn; the density
  # of income itself peaks at log10(exp(9)) = 3.91.
  peak <- lx[which.max(rowSums(panel$z))]
  expect_lt(abs(peak - 10 / log(10)), 0.25)
})

test_that("the improvement view draws only stages that have attempts", {
  imp <- data.frame(stage = c(0L, 0L, 2L, 2L, 3L),
                    improvement = c(0.1, 0, 0.2, -0.1, 0.05),
                    accepted = c(TRUE, FALSE, TRUE, FALSE, FALSE))
  stages <- velmora:::improvement_stages(imp, c("a", "b", "c", "joint"))
  expect_identical(stages, list(a = 1:2, c = 3:4, joint = 5L))

  # One variable and no joint attempts: no empty joint stage.
  set.seed(3)
  fit <- velmora(data.frame(x = stats::rnorm(200L)), n_trees_marginal = 10L,
                 n_trees_joint = 0L)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(fit, which = "improvement")$improvement$stages, "x")
})

test_that("views cover the data and stay inside a finite support", {
  set.seed(8)
  x <- data.frame(a = stats::rexp(300L), b = stats::runif(300L))
  fit <- quick_fit(x, support = rbind(c(0, 100), c(0, 1)))
  sim <- velmora:::plot_sample(fit, 2000L)
  data <- velmora:::stored_sample(fit)
  a <- velmora:::plot_limits(fit, data, sim, 1L)
  b <- velmora:::plot_limits(fit, data, sim, 2L)
  expect_equal(a[1L], 0)
  expect_lte(a[2L], 100)
  expect_gte(a[2L], stats::quantile(data[, "a"], 0.9975))
  expect_equal(b, c(0, 1))
})

test_that("bad plot arguments are refused by name", {
  fit <- quick_fit(two_clusters(60L))
  cases <- list(
    list(args = list(probs = c(0.5, 1)), msg = "`probs` must hold probabilities strictly between 0 and 1."),
    list(args = list(probs = "half"), msg = "`probs` must hold probabilities"),
    list(args = list(n_sim = 10), msg = "`n_sim` must be a single whole number >= 100, not 10."),
    list(args = list(n_grid = 1), msg = "`n_grid` must be a single whole number between 2 and 4096, not 1."),
    list(args = list(image = NA), msg = "`image`"),
    list(args = list(vars = "z"), msg = "`vars` must name variables of the model; \"z\" is not one of them."),
    list(args = list(vars = 3), msg = "`vars` must hold variable names or column numbers between 1 and 2."),
    list(args = list(vars = c("a", "a")), msg = "\"a\" appears twice"),
    list(args = list(log = "z"), msg = "`log` must name variables of the model; \"z\" is not one of them."),
    list(args = list(log = "a"), msg = "`log` names \"a\", which has values <= 0"),
    list(args = list(select = "ties"), msg = "'arg' should be one of")
  )
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (case in cases) {
    expect_error(
      do.call(plot, c(list(fit, which = "density"), case$args)),
      case$msg, fixed = TRUE
    )
  }
})

test_that("mixed data frames draw every view with their discrete columns", {
  set.seed(6)
  n <- 300L
  mixed <- data.frame(
    minutes = round(stats::rnorm(n, 60, 10)),
    size = stats::rexp(n),
    kind = factor(sample(c("a", "b", "c"), n, replace = TRUE)),
    flag = stats::runif(n) < 0.3,
    count = stats::rpois(n, 20)
  )
  fits <- list(
    one_factor = mixed["kind"],
    two = mixed[c("minutes", "size")],
    all = mixed
  )
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  seed_before <- .Random.seed
  for (x in fits) {
    fit <- suppressMessages(quick_fit(x, discrete = intersect("minutes", names(x))))
    seed_before <- .Random.seed
    drawn <- plot(fit, n_grid = 25L, n_sim = 2000L)
    expect_identical(.Random.seed, seed_before)
    levels <- drawn$density$levels
    if (ncol(x) == 2L) {
      # Whole minutes have enough values for the view of two variables.
      expect_named(levels, c("25%", "50%", "75%", "95%"))
      expect_true(all(diff(levels) < 0))
    }
    if (ncol(x) > 2L) {
      # Pairs with a factor or logical column carry no contours; pairs of
      # columns with many values do.
      coded <- grepl("kind|flag", colnames(levels))
      expect_true(all(is.na(levels[, coded])))
      expect_false(anyNA(levels[, !coded]))
    }
    if (ncol(x) > 1L) {
      expect_true(all(drawn$residuals$pair %in% names(x)))
    }
  }
})

test_that("Date and POSIXct axes are marked with dates and times", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  axis_of <- velmora:::column_axis
  graphics::plot.new()
  days <- as.numeric(as.Date(c("1973-05-01", "1973-09-30")))
  graphics::plot.window(xlim = days, ylim = c(0, 1))
  at <- axis_of(1, list(type = "Date", labels = NULL, tz = NA_character_))
  expect_true(all(format(as.Date(at, origin = "1970-01-01"), "%d") == "01"))
  # A time zone east of UTC: ticks fall on its midnights.
  secs <- as.numeric(as.POSIXct(c("2024-03-01", "2024-03-20"), tz = "Europe/Berlin"))
  graphics::plot.window(xlim = secs, ylim = c(0, 1))
  at <- axis_of(1, list(type = "POSIXct", labels = NULL, tz = "Europe/Berlin"))
  expect_true(all(format(as.POSIXct(at, origin = "1970-01-01", tz = "Europe/Berlin"),
                         "%H:%M") == "00:00"))
  # Other columns keep R's axis.
  at <- axis_of(1, list(type = "double", labels = NULL, tz = NA_character_))
  expect_equal(at, graphics::axTicks(1))
})

test_that("bars count recorded values with rounding noise once", {
  col <- list(discrete = TRUE, step = 0.1)
  data <- c(4.3, 4.3 + 1e-12, 0.1 * 43, 4.4, 4.6)
  sim <- c(4.4, 4.4, 4.5 - 1e-13, 4.3)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  graphics::plot.new()
  graphics::plot.window(c(4, 5), c(0, 1))
  # Three of five data values are 4.3, half the simulated ones 4.4.
  expect_equal(velmora:::share_bars(data, sim, col), 0.6)
  expect_equal(velmora:::share_bars(data[4:5], sim, col), 0.5)
  # A column of a thousand values gets bars of 25 cells: 40 across its range.
  grams <- list(discrete = TRUE, step = 1)
  expect_equal(velmora:::share_bars(1:1000, 1:1000, grams, draw = FALSE), 0.025)
})

test_that("coordinates of a mixture or whitening base are labelled by variables", {
  vars <- c("a", "b", "c", "d")
  # Axes known by construction: PC1 lies along c and PC2 along a; an axis
  # shared evenly by two variables; one spread over three.
  swap <- rbind(c(0, 1), c(1, 0))
  even <- rbind(c(1, 1), c(1, -1)) / sqrt(2)
  spread <- qr.Q(qr(cbind(c(3, 2, 1.9), c(1, -1, 0), c(1, 1, -2))))
  cases <- list(
    list(part = list(type = "mixture", columns = 1:4),
         coords = c("M1", "M2", "M3", "M4"), labels = vars,
         note = "mixture base: a, b, c, d taken in turn"),
    list(part = list(type = "whiten", columns = c(1L, 3L), rotation = swap),
         coords = c("PC1", "b", "PC2", "d"),
         labels = c("PC1 (c)", "b", "PC2 (a)", "d"),
         note = "PC: principal axes of a, c"),
    list(part = list(type = "whiten", columns = c(1L, 3L), rotation = even),
         coords = c("PC1", "b", "PC2", "d"),
         labels = c("PC1 (a, c)", "b", "PC2 (a, c)", "d"), note = "PC"),
    list(part = list(type = "whiten", columns = 1:3, rotation = spread),
         coords = c("PC1", "PC2", "PC3", "d"),
         labels = c("PC1 (a, b, ...)", NA, NA, "d"), note = "PC")
  )
  for (case in cases) {
    component <- list(base = list(case$part), coord_names = case$coords)
    named <- velmora:::coordinate_labels(component, vars)
    expect_named(named$labels, case$coords)
    known <- !is.na(case$labels)
    expect_identical(unname(named$labels[known]), case$labels[known])
    expect_match(named$note, case$note, fixed = TRUE)
  }
  # No base: the variables, with nothing to explain.
  plain <- velmora:::coordinate_labels(list(base = list(), coord_names = vars), vars)
  expect_identical(unname(plain$labels), vars)
  expect_null(plain$note)
})

test_that("the diagnostic views of fitted bases name the variables", {
  x <- data.frame(u = stats::rnorm(300L), v = stats::rnorm(300L),
                  w = stats::rexp(300L))
  x$v <- x$v + x$u
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (base in c("mixture", "whiten")) {
    fit <- suppressMessages(quick_fit(x, base = base))
    expect_false(identical(fit$components[[1L]]$coord_names, fit$var_names))
    drawn <- plot(fit, which = c("improvement", "residuals"))
    labels <- drawn$residuals$labels
    expect_named(labels, fit$components[[1L]]$coord_names)
    expect_false(any(grepl("^M[0-9]+$|^PC[0-9]+$", labels)))
    if (base == "mixture") expect_identical(unname(labels), names(x))
    if (base == "whiten") {
      expect_match(labels[grepl("^PC", names(labels))], "^PC[0-9]+ \\((u|v|w)")
    }
    expect_true(all(drawn$improvement$stages %in% c(labels, "joint")))
    expect_true(all(drawn$residuals$pair %in% fit$components[[1L]]$coord_names))
  }
})

test_that("at 30 columns the diagnostic views draw 8 coordinates and name the rest", {
  set.seed(30)
  d <- 30L
  x <- as.data.frame(matrix(stats::rnorm(300L * d), 300L, d))
  x[, 1:10] <- x[, 1:10] * 5 + x[, 11:20]
  fit <- suppressMessages(quick_fit(x))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  drawn <- plot(fit, which = c("improvement", "residuals"))
  imp <- drawn$improvement
  expect_identical(utils::tail(imp$stages, 1L), "joint")
  marginal <- setdiff(imp$stages, "joint")
  expect_length(marginal, 8L)
  expect_setequal(c(marginal, imp$more), names(x))
  # The stages kept are those of the most important coordinates, and the
  # rest are named most important first.
  importance <- fit$variable_importance
  expect_gte(min(importance[marginal]), max(importance[imp$more]))
  expect_false(is.unsorted(rev(importance[imp$more])))
  res <- drawn$residuals
  expect_length(res$shown, 8L)
  expect_setequal(c(res$shown, res$more), names(x))
})

test_that("the importance view gives the top variables a row and names the rest", {
  set.seed(60)
  wide <- as.data.frame(matrix(stats::rnorm(150L * 60L), 150L, 60L))
  wide[, 1:20] <- wide[, 1:20] * 3 + wide[, 21:40]
  fits <- list(
    "12" = suppressMessages(quick_fit(wide[, 1:12])),
    "30" = suppressMessages(quick_fit(wide[, 1:30])),
    "60" = suppressMessages(quick_fit(wide))
  )
  # On a 7-inch device 20 rows and a row of the others; a short one has
  # room for fewer; up to 25 variables keep a row each when there is room.
  cases <- data.frame(
    columns = c("12", "30", "60", "12", "60"),
    height = c(7, 7, 7, 3.5, 3.5),
    shown = c(12L, 20L, 20L, 8L, 8L),
    stringsAsFactors = FALSE
  )
  for (i in seq_len(nrow(cases))) {
    fit <- fits[[cases$columns[i]]]
    grDevices::pdf(NULL, width = 7, height = cases$height[i])
    drawn <- plot(fit, which = "importance")$importance
    grDevices::dev.off()
    info <- paste(cases$columns[i], "columns,", cases$height[i], "inches")
    expect_length(drawn$shown, cases$shown[i])
    expect_identical(c(drawn$shown, drawn$more), names(drawn$share), info = info)
    expect_false(is.unsorted(rev(drawn$share)), info = info)
    expect_setequal(names(drawn$share), fit$var_names)
  }
  # The names beneath fill at most the lines given, counting what is left.
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  names <- paste0("variable_", 1:200)
  lines <- velmora:::wrap_names("Others:", names, 5, 0.7, 3L)
  expect_length(lines, 3L)
  expect_true(all(velmora:::text_width(lines, 0.7) <= 5))
  left <- as.integer(sub(".*\\.\\.\\. and ([0-9]+) more$", "\\1", lines[3L]))
  named <- sum(lengths(regmatches(lines, gregexpr("variable_[0-9]+", lines))))
  expect_identical(named + left, 200L)
  expect_identical(velmora:::wrap_names("Others:", names[1:3], 5, 0.7, 3L),
                   "Others: variable_1, variable_2, variable_3")
})

test_that("tick labels are plain numbers in one style", {
  cases <- list(
    list(at = c(50, 200, 500, 2000, 10000, 50000),
         labels = c("50", "200", "500", "2,000", "10,000", "50,000")),
    list(at = c(500, 2000, 10000, 50000, 2e5),
         labels = c("500", "2,000", "10,000", "50,000", "200,000")),
    list(at = c(-4e-4, -2e-4, 0, 2e-4), labels = c("-0.0004", "-0.0002", "0", "0.0002")),
    list(at = c(0.2, 0.6, 1, 1.4), labels = c("0.2", "0.6", "1.0", "1.4")),
    list(at = c(1970, 1980, 1990), labels = c("1970", "1980", "1990")),
    list(at = c(0, 1e-6, 2e-6), labels = c("0", "1e-06", "2e-06"))
  )
  for (case in cases) {
    expect_identical(velmora:::tick_labels(case$at), case$labels)
  }
})

test_that("no row of the matrix of pairs marks its values on a diagonal panel", {
  for (k in 2:7) {
    columns <- velmora:::pair_y_axis_columns(k)
    expect_true(all(columns %in% c(1L, k)))
    expect_true(all(columns != seq_len(k)))
  }
})

# Columns recorded on a grid, and atoms: finding the grid, the atoms and the
# width an atom is spread over, and the hint naming them.

on_grid <- function(values, grid) {
  k <- (values - grid$origin) / grid$step
  all(abs(k - round(k)) < 1e-6)
}

test_that("the step is the common step of the recorded values", {
  set.seed(1)
  cases <- list(
    # Sums of tenths carry floating noise (0.1 + 0.2 != 0.3).
    tenths = list(x = c(cumsum(rep(0.1, 30)), 0.1 + 0.2, 0.3), step = 0.1),
    halves = list(x = round(rnorm(200, 5, 2) * 2) / 2, step = 0.5),
    off_zero = list(x = 0.05 + 0.1 * sample(0:20, 100, TRUE), step = 0.1),
    coarse = list(x = 12.5 * sample(c(0, 1, 3, 4, 8), 60, TRUE), step = 12.5),
    # Whole numbers whose smallest gap is 3: the common step is still 1.
    gaps = list(x = rep(c(10, 13, 17, 30, 44), 8), step = 1),
    large = list(x = 1e6 + sample(0:50, 300, TRUE), step = 1),
    thirds = list(x = 1 + sample(0:9, 80, TRUE) / 3, step = 1 / 3)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    grid <- find_grid(case$x)$grid
    expect_equal(grid$step, case$step, tolerance = 1e-9, label = name)
    expect_true(grid$origin >= 0 && grid$origin < grid$step, label = name)
    expect_true(on_grid(case$x, grid), label = name)
  }
})

test_that("grids that explain nothing are refused, with a reason", {
  set.seed(2)
  cases <- list(
    full_precision = rnorm(200),
    six_decimals = round(rnorm(200), 6),
    # Whole numbers over a range far wider than the rows, all distinct.
    sparse_whole = sample(1e6, 50),
    # Any two or three values are evenly spaced in some step.
    two_rows = rnorm(2),
    three_rows = c(0, 1, 2) * pi
  )
  for (name in names(cases)) {
    found <- find_grid(cases[[name]])
    expect_null(found$grid, label = name)
    expect_true(is.character(found$reason) && nzchar(found$reason), label = name)
  }
  # The same decimals with ties, or with enough rows, are a grid.
  expect_equal(find_grid(round(rnorm(5000), 2))$grid$step, 0.01)
})

test_that("a long column is read over all its values, not only the first few tried", {
  set.seed(3)
  hundredths <- rep(seq(0.01, 100, by = 0.01), 2)
  cases <- list(
    # One value in 20,000 off the hundredths: the grid must take it in.
    one_odd = list(x = c(hundredths, 50.005), step = 0.005),
    on_grid = list(x = hundredths, step = 0.01),
    full_precision = list(x = rnorm(20000), step = NULL),
    # Thirds of long runs: no decimal step, found from the gap.
    thirds = list(x = rep(seq(0, 3000, by = 1 / 3), 2), step = 1 / 3)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    grid <- find_grid(case$x)$grid
    if (is.null(case$step)) {
      expect_null(grid, label = name)
    } else {
      expect_equal(grid$step, case$step, tolerance = 1e-9, label = name)
      expect_true(on_grid(case$x, grid), label = name)
    }
  }
})

test_that("a column with a single distinct value gets the unit of its decimals", {
  expect_equal(find_grid(rep(2.5, 20))$grid, list(step = 0.1, origin = 0))
  expect_equal(find_grid(rep(7, 3))$grid$step, 1)
  expect_equal(find_grid(0.1 + 0.2)$grid$step, 0.1)
  expect_equal(nrow(find_atoms(rep(7, 30))), 0L)
})

test_that("atoms are found in tied and untied columns, and only there", {
  set.seed(3)
  n <- 1000
  capped <- pmin(rnorm(n), qnorm(0.8))
  zeros <- ifelse(runif(n) < 0.7, 0, rexp(n))
  # Tracts sharing the value of their town, 30 towns of about 3% each, on a
  # grid of 0.1: inside the range each value keeps its cell; the smallest
  # and largest are atoms, as they bound the column.
  towns <- rep(sample(seq(0, 20, by = 0.1), 30), length.out = n)
  # A cap holding 3% of a column recorded to 0.1.
  top <- c(pmin(round(rnorm(n - 30, 22, 8), 1), 45), rep(50, 30))
  cases <- list(
    cap = list(x = capped, step = NULL, value = qnorm(0.8), share = mean(capped == max(capped))),
    zero = list(x = zeros, step = NULL, value = 0, share = mean(zeros == 0)),
    # The same zero in a column written in whole units.
    zero_whole = list(x = round(zeros * 20), step = 1, value = 0,
                      share = mean(round(zeros * 20) == 0)),
    towns = list(x = towns, step = 0.1, value = range(towns),
                 share = c(mean(towns == min(towns)), mean(towns == max(towns)))),
    cap_on_grid = list(x = top, step = 0.1, value = 50, share = 0.03),
    none_rounded = list(x = round(rnorm(n), 1), step = 0.1),
    none_counts = list(x = as.double(rpois(n, 3)), step = 1),
    none_continuous = list(x = rnorm(n), step = NULL)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    atoms <- find_atoms(case$x, case$step)
    if (is.null(case$value)) {
      expect_equal(nrow(atoms), 0L, label = name)
    } else {
      expect_equal(atoms$value, case$value, label = name)
      expect_equal(atoms$share, case$share, label = name)
    }
  }
  expect_equal(mean(capped == max(capped)), 0.2, tolerance = 0.1)
  expect_equal(mean(zeros == 0), 0.7, tolerance = 0.05)
})

test_that("a spread atom is a block, and reads back at its share", {
  set.seed(4)
  n <- 2000
  x <- c(rep(0, 0.3 * n), rep(5, 0.1 * n), runif(0.6 * n, -1, 9))
  atoms <- find_atoms(x)
  expect_equal(atoms$value, c(0, 5))
  treat <- list(step = NA_real_, origin = NA_real_, atoms = atoms)
  treat$atoms$width <- atom_width(x, atoms$value)
  spread <- spread_recorded(x, treat, runif(n))
  # No value is left tied on the atoms: no spike for the trees to chase.
  expect_equal(anyDuplicated(spread), 0L)
  expect_true(all(treat$atoms$width > 0.01 * diff(range(x))))
  back <- snap_recorded(spread, treat)
  for (i in seq_len(nrow(atoms))) {
    share <- mean(back == atoms$value[i])
    expect_gte(share, atoms$share[i])
    expect_lte(share, atoms$share[i] * 1.1 + 1 / n)
  }
  # Two atoms closer than their widths would be keep apart.
  close <- c(rep(0, 400), rep(0.2, 400), runif(1200, -5, 5))
  w <- atom_width(close, c(0, 0.2))
  expect_true(all(w / 2 <= 0.1 + 1e-12))
  # An atom holding nearly every row leaves the few others their values.
  dominant <- c(rep(0, 950), runif(50, 0, 10))
  w <- atom_width(dominant, 0)
  expect_gt(mean(abs(dominant[-(1:950)]) >= w / 2), 0.8)
  w <- atom_width(round(dominant), 0, step = 1)
  expect_gt(mean(abs(round(dominant[-(1:950)])) >= w / 2), 0.8)
  # On a grid the width is an odd number of cells centred on the atom.
  whole <- c(rep(0, 700), round(rexp(300) * 20))
  k <- atom_width(whole, 0, step = 1)
  expect_equal(k %% 2, 1)
})

test_that("spreading a recorded column and snapping it back gives its values", {
  # Rows near an atom are read back as the atom, at most a tenth of its count
  # of them; every other row gets its own value back.
  set.seed(5)
  x <- list(
    tenths = cumsum(rep(0.1, 50))[sample(50, 500, TRUE)],
    zero_whole = c(rep(0, 300), round(rexp(200) * 20)),
    capped = pmin(round(rnorm(500, 30, 10)), 40)
  )
  treated <- recorded_columns(x)
  for (name in names(x)) {
    t <- treated[[name]]
    spread <- spread_recorded(x[[name]], t, runif(length(x[[name]])))
    expect_gt(length(unique(spread)), 0.99 * length(spread), label = name)
    back <- snap_recorded(spread, t)
    moved <- abs(back - x[[name]]) > 1e-9
    expect_true(all(back[moved] %in% t$atoms$value), label = name)
    for (i in seq_len(nrow(t$atoms))) {
      expect_lte(sum(moved & back == t$atoms$value[i]), 0.1 * t$atoms$count[i])
    }
  }
})

test_that("the hint names recorded columns and steps, and its call works", {
  set.seed(6)
  cols <- list(
    mins = round(rnorm(300, 60, 8)),
    `body mass` = round(rnorm(300, 70, 9), 1),
    z = rnorm(300),
    thirds = 1 + sample(0:9, 300, TRUE) / 3
  )
  treated <- recorded_columns(cols)
  msg <- recorded_message(treated)
  expect_match(msg, "\"mins\"", fixed = TRUE)
  expect_no_match(msg, "\"z\"", fixed = TRUE)
  code <- regmatches(msg, regexpr("recorded = c\\([^`]*(`[^`]*`[^`]*)*\\)", msg))
  given <- eval(str2lang(sub("^recorded = ", "", code)))
  expect_setequal(names(given), c("mins", "body mass", "thirds"))
  # Pasting the hint back fixes the same steps.
  again <- recorded_columns(cols, given)
  for (name in names(given)) {
    expect_equal(again[[name]]$step, treated[[name]]$step, tolerance = 1e-9)
    expect_true(again[[name]]$given)
  }
  # NA turns one column off, FALSE all of them.
  off <- recorded_columns(cols, c(mins = NA))
  expect_null(off$mins)
  expect_false(is.null(off$thirds))
  expect_true(all(vapply(recorded_columns(cols, FALSE), is.null, TRUE)))
  # Nothing to say about a continuous table.
  expect_null(recorded_message(recorded_columns(list(z = rnorm(50)))))
  # The zero of a 0/1 column needs no more than its own cell: no atom to name.
  flag <- recorded_columns(list(flag = rep(c(0, 1), c(93, 7))))
  expect_equal(nrow(flag$flag$atoms), 0L)
  expect_no_match(recorded_message(flag), "atom")
  # A tied column without a grid is named with the reason.
  odd <- recorded_columns(list(w = rep(c(0, 1, pi, exp(1)), 25)))
  expect_match(recorded_message(odd), "\"w\" is tied but was not found on a grid")
})

test_that("bad values of `recorded` are refused by name", {
  cols <- list(a = round(rnorm(50), 1), b = rnorm(50))
  cases <- list(
    list(recorded = c(0.1, 1), msg = "`recorded` must be TRUE, FALSE"),
    list(recorded = c(a = -1), msg = "`recorded` must be TRUE, FALSE"),
    list(recorded = "a", msg = "`recorded` must be TRUE, FALSE"),
    list(recorded = c(q = 1), msg = "names column \"q\""),
    list(recorded = c(a = 0.25), msg = "is not a whole number of steps")
  )
  for (case in cases) {
    expect_error(recorded_columns(cols, case$recorded), case$msg, fixed = TRUE)
  }
})

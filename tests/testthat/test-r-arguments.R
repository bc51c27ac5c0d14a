test_that("bad arguments of velmora() are refused before any fitting", {
  x <- two_clusters(40L)
  with_na <- as.matrix(x)
  with_na[c(7L, 12L), 1L] <- NA
  with_na[5L, 2L] <- Inf
  cases <- list(
    list(args = list(x = data.frame(a = 1:3, b = as.complex(1:3))),
         msg = "`x` must have only numeric, integer, logical, factor, character, Date, POSIXct or difftime columns; column \"b\" is complex."),
    list(args = list(x = list(1, 2)),
         msg = "`x` must be a numeric matrix, a numeric vector or a data frame"),
    list(args = list(x = with_na),
         msg = "`x` has 1 infinite value; the first is in row 5, column \"b\".",
         class = "velmora_error_data"),
    list(args = list(x = with_na[-5L, ], na_action = "drop"),
         msg = "`na_action` must be \"fit\" or \"omit\", not \"drop\"."),
    list(args = list(x = as.matrix(iris)),
         msg = "`x` must be a numeric matrix, a numeric vector or a data frame, not a character matrix."),
    list(args = list(x = cbind(a = 1:5, b = 1:5, a = 5:1)),
         msg = "`x` must have distinct column names; \"a\" appears twice."),
    list(args = list(x = matrix(numeric(0), 0L, 2L)),
         msg = "`x` must have at least one row."),
    list(args = list(x = matrix(numeric(0), 3L, 0L)),
         msg = "`x` must have at least one column."),
    list(args = list(x = x[1L, ], train_fraction = 0.5),
         msg = "`x` has too few rows (1) for `train_fraction` = 0.5: no row would be used",
         class = "velmora_error_data"),
    list(args = list(x = x[1:4, ], train_fraction = 0.2),
         msg = "`x` has too few rows (4) for `train_fraction` = 0.2: no row would be used",
         class = "velmora_error_data"),
    list(args = list(x = x, split_prob = 1),
         msg = "`split_prob` must be a single finite number in (0, 1), not 1."),
    list(args = list(x = x, split_prob = c(0.5, 0.6)),
         msg = "`split_prob` must be a single finite number in (0, 1), not a numeric vector of length 2."),
    list(args = list(x = x, lr_decay = -0.1),
         msg = "`lr_decay` must be a single finite number >= 0, not -0.1."),
    list(args = list(x = x, max_depth = -1),
         msg = "`max_depth` must be a single whole number between 0 and 1000, not -1."),
    list(args = list(x = x, n_trees_marginal = 2.5),
         msg = "`n_trees_marginal` must be a single whole number >= 0, not 2.5."),
    list(args = list(x = x, n_trees_joint = "10"),
         msg = "`n_trees_joint` must be a single whole number >= 0, not \"10\"."),
    list(args = list(x = x, learning_rate = 0),
         msg = "`learning_rate` must be a single finite number in (0, 1), not 0."),
    list(args = list(x = x, min_obs = 0),
         msg = "`min_obs` must be a single whole number >= 1, not 0."),
    list(args = list(x = x, n_bins = 1),
         msg = "`n_bins` must be a single whole number between 2 and 4096, not 1."),
    list(args = list(x = x, n_bins = 1e6),
         msg = "`n_bins` must be a single whole number between 2 and 4096"),
    list(args = list(x = x, train_fraction = 0),
         msg = "`train_fraction` must be a single finite number in (0, 1], not 0."),
    list(args = list(x = x, train_fraction = 1.5),
         msg = "`train_fraction` must be a single finite number in (0, 1], not 1.5."),
    list(args = list(x = x, improvement_threshold = NA_real_),
         msg = "`improvement_threshold` must be a single number, not NA."),
    list(args = list(x = x, window_size = 1),
         msg = "`window_size` must be a single whole number between 2 and 1000000, not 1."),
    list(args = list(x = x, verbose = NA),
         msg = "`verbose` must be TRUE or FALSE, not NA."),
    list(args = list(x = x, support = matrix(c(-10, -10, 10, 10, 0, 0), 2L)),
         msg = "`support` must be a numeric matrix or data frame with two columns"),
    list(args = list(x = x, support = matrix(c(-10, 10), 1L)),
         msg = "`support` must have one row per variable of `x`: 2 rows, not 1."),
    list(args = list(x = x, support = matrix(c(-10, 5, 10, 5), 2L)),
         msg = "`support` must have each lower bound below its upper bound; row 2 is [5, 5]."),
    list(args = list(x = x, support = matrix(c(-10, NA, 10, 20), 2L)),
         msg = "`support` must not contain missing values; use -Inf or Inf for an unbounded side."),
    list(args = list(x = x, support = matrix(c(-10, Inf, 10, Inf), 2L)),
         msg = "`support` must have each lower bound below its upper bound; row 2 is [Inf, Inf]."),
    list(args = list(x = x, support = matrix(c(-10, 1, 10, Inf), 2L)),
         msg = "`support` must contain the data, but variable \"b\" has values in",
         class = "velmora_error_data"),
    list(args = list(x = x, support = matrix(c(0, -10, 1, 20), 2L)),
         msg = "`support` must contain the data, but variable \"a\" has values in",
         class = "velmora_error_data"),
    list(args = list(x = x, support = matrix(c(-10, -10, 10, 20), 2L,
                                              dimnames = list(c("a", "z"), NULL))),
         msg = "`support` has row names but none for variable \"b\" of `x`.")
  )
  for (case in cases) {
    # Data that cannot be fitted and arguments that are wrong are told apart
    # by class.
    expect_error(do.call(velmora, case$args), case$msg, fixed = TRUE,
                 class = if (is.null(case$class)) "velmora_error_argument" else case$class)
  }
})

test_that("a call refused for its arguments or data prints no notes on its columns", {
  cases <- list(
    list(x = faithful, verbose = "yes"),
    list(x = faithful, support = rbind(c(0, Inf))),
    list(x = faithful, max_depth = 2.5),
    list(x = transform(datasets::airquality, Wind = replace(Wind, 4L, -Inf)))
  )
  for (args in cases) {
    expect_no_message(expect_error(do.call(velmora, args), class = "velmora_error"))
  }
  # Accepted, the same data get their note.
  expect_message(velmora(faithful, n_trees_marginal = 2L, n_trees_joint = 2L),
                 "recorded on a grid")
})

test_that("sizes beyond the library's 32-bit element count are refused", {
  expect_silent(velmora:::check_size(4294967295, 1, "`x`"))
  expect_error(
    velmora:::check_size(2147483648, 2, "`x`"),
    "`x` would hold 4,294,967,296 values (2,147,483,648 rows x 2 columns)",
    fixed = TRUE
  )
})

test_that("bad arguments of predict(), simulate() and plot() are refused", {
  fit <- quick_fit(two_clusters(60L))
  cases <- list(
    list(fun = predict, args = list(fit, data.frame(a = 1, c = 2)),
         msg = "`newdata` lacks column \"b\" of the fitted model."),
    list(fun = predict, args = list(fit, matrix(1, 2, 3)),
         msg = "`newdata` must have 2 columns (one per variable), not 3."),
    list(fun = predict, args = list(fit, c(0.5, 1)),
         msg = "not 1; a vector holds values of one variable, so give a single point as a one-row matrix, such as `rbind(newdata)`."),
    list(fun = predict, args = list(fit, matrix(c("1", "2"), 1)),
         msg = "`newdata` must be a numeric matrix, a numeric vector or a data frame, not a character matrix."),
    list(fun = predict, args = list(fit, data.frame(a = 1, b = "x")),
         msg = "`newdata` column \"b\" must be numeric, not character."),
    list(fun = simulate, args = list(fit, -1),
         msg = "`nsim` must be a single whole number >= 0, not -1."),
    list(fun = simulate, args = list(fit, 2.5),
         msg = "`nsim` must be a single whole number >= 0, not 2.5."),
    list(fun = plot, args = list(fit, which = "bogus"),
         msg = "`which` must name panels among"),
    list(fun = plot, args = list(fit, which = 5),
         msg = "`which` must hold panel numbers between 1 and 4.")
  )
  for (case in cases) {
    expect_error(do.call(case$fun, case$args), case$msg, fixed = TRUE,
                 class = "velmora_error_argument")
  }
  # Something that is no model at all is named by its argument.
  expect_error(predict(structure(list(), class = "velmora"), 1),
               class = "velmora_error_model")
  expect_error(velmora:::check_model(list(a = 1), "x"),
               "`x` must be a fitted velmora model.", fixed = TRUE,
               class = "velmora_error_model")
})

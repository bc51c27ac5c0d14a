# Argument conversion of the two routines: from the last argument to the
# first, with Rcpp's messages.

test_that("conversion errors concern the highest-numbered bad argument", {
  tree_list <- list(one_split())
  not_a_list <- new("externalptr")  # as.list would fail on it
  cases <- list(
    list("support as data frame, evaluate",
         function() evaluate_model(not_a_list, data.frame(a = 1), data.frame(a = 0, b = 1)),
         "Not a matrix."),
    list("support as data frame, simulate",
         function() simulate_model(not_a_list, "a", data.frame(a = 0, b = 1)),
         "Not a matrix."),
    list("character support before a data frame of points",
         function() evaluate_model(tree_list, data.frame(a = 1), matrix("a", 1, 2)),
         "Not compatible with requested type: [type=character; target=double]."),
    list("points are converted before the support is validated",
         function() evaluate_model(tree_list, data.frame(a = 1), matrix(0, 1, 2)),
         "Not a matrix."),
    list("size as a string",
         function() simulate_model(tree_list, "a", unit_support(1)),
         "Not compatible with requested type: [type=character; target=integer]."),
    list("size of length 2",
         function() simulate_model(tree_list, c(1, 2), unit_support(1)),
         "Expecting a single value: [extent=2]."),
    list("size of length 0",
         function() simulate_model(tree_list, integer(0), unit_support(1)),
         "Expecting a single value: [extent=0]."),
    list("size is converted before the support is validated",
         function() simulate_model(tree_list, c(1, 2), matrix(0, 1, 3)),
         "Expecting a single value: [extent=2].")
  )
  for (case in cases) {
    expect_error(case[[2]](), case[[3]], fixed = TRUE, info = case[[1]])
  }
})

test_that("integer and logical matrices are accepted; results have the host shapes", {
  x <- simulate_model(list(), 4L, matrix(c(0L, 1L), 1))
  expect_true(is.double(x))
  expect_identical(dim(x), c(4L, 1L))
  res <- evaluate_model(list(), matrix(TRUE, 2, 1), matrix(c(0L, 2L), 1))
  expect_identical(res$log_densities, matrix(-log(2), 2, 1))
  expect_identical(simulate_model(list(), 2.9, unit_support(2))[0, ], matrix(0, 0, 2))
})

test_that("a tree list that is not a list goes through as.list", {
  trees <- pairlist(one_split(0.5, 0.8), one_split(0.5, 0.3))
  points <- matrix(c(0.4, 0.9), ncol = 1)
  expect_identical(evaluate_model(trees, points, unit_support(1)),
                   evaluate_model(as.list(trees), points, unit_support(1)))
  set.seed(4)
  x <- simulate_model(trees, 5L, unit_support(1))
  set.seed(4)
  expect_identical(x, simulate_model(as.list(trees), 5L, unit_support(1)))
  expect_error(simulate_model(new("externalptr"), 5L, unit_support(1)),
               "cannot coerce type 'externalptr' to vector of type 'list'", fixed = TRUE)
})

test_that("code stored in a model is converted as data, never run", {
  support <- matrix(c(0, 1), 1, 2)
  trap <- quote(assign("velmora_code_ran", TRUE, envir = globalenv()))
  models <- list(
    element = list(trap),
    symbol_element = list(as.symbol("velmora_no_such_object")),
    whole_list = trap
  )
  routines <- list(
    evaluate = function(trees) {
      .Call(velmora:::`_velmora_evaluate_log_density`, trees,
            matrix(0.5, 1, 1), support)
    },
    simulate = function(trees) {
      .Call(velmora:::`_velmora_simulation`, trees, 1L, support)
    }
  )
  for (model in names(models)) {
    for (routine in names(routines)) {
      if (exists("velmora_code_ran", envir = globalenv())) {
        rm("velmora_code_ran", envir = globalenv())
      }
      result <- tryCatch(routines[[routine]](models[[model]]),
                         error = function(e) e)
      expect_false(exists("velmora_code_ran", envir = globalenv()),
                   label = paste(model, routine))
      # A call converts to the list of its parts, which is no tree.
      expect_s3_class(result, "error")
    }
  }
})

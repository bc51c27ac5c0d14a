# Malformed serialized trees: every message of the reader, in the order in
# which the reader makes its tests. Both routines read trees the same way.

valid <- one_split(l = 0.5, theta = 0.8)
support2 <- unit_support(2)

malformed <- list(
  list("unnamed atomic element goes through as.list", 1:3,
       "Object was created without names."),
  list("list without names", list(0L, 0.5, 0.5),
       "Object was created without names."),
  list("missing theta", valid[c("d", "l")],
       "Index out of bounds: [index='theta']."),
  list("missing d is found before a missing theta", valid["l"],
       "Index out of bounds: [index='d']."),
  list("d that cannot be coerced is read before a missing l",
       list(d = "a", theta = 0.5),
       "Not compatible with requested type: [type=character; target=integer]."),
  list("lengths 3, 3, 2", list(d = c(0L, -1L, -1L), l = c(0.5, -1, -1), theta = c(0.8, -1)),
       "Serialized tree components must have equal non-zero lengths."),
  list("all empty", serial_tree(integer(0)),
       "Serialized tree components must have equal non-zero lengths."),
  list("d = -2", serial_tree(c(0L, -2L, -1L), c(0.5, -1, -1), c(0.8, -1, -1)),
       "Serialized tree dimension values must be -1 or non-negative."),
  list("NA in d", serial_tree(c(0L, NA, -1L), c(0.5, -1, -1), c(0.8, -1, -1)),
       "Serialized tree dimension values must be -1 or non-negative."),
  list("d equal to the support row count",
       serial_tree(c(2L, -1L, -1L), c(0.5, -1, -1), c(0.8, -1, -1)),
       "Serialized tree contains a dimension outside the support."),
  list("dimension is tested before the split location",
       serial_tree(c(2L, -1L, -1L), c(NaN, -1, -1), c(NaN, -1, -1)),
       "Serialized tree contains a dimension outside the support."),
  list("l = 0 at an internal node", one_split(l = 0),
       "Serialized tree split locations must lie strictly between 0 and 1."),
  list("l = 1 at an internal node", one_split(l = 1),
       "Serialized tree split locations must lie strictly between 0 and 1."),
  list("l = NaN at an internal node", one_split(l = NaN),
       "Serialized tree split locations must lie strictly between 0 and 1."),
  list("l = Inf at an internal node", one_split(l = Inf),
       "Serialized tree split locations must lie strictly between 0 and 1."),
  list("split location is tested before theta", one_split(l = 1, theta = NaN),
       "Serialized tree split locations must lie strictly between 0 and 1."),
  list("theta = Inf", one_split(theta = Inf),
       "Serialized tree theta values must be finite."),
  list("theta = NaN", one_split(theta = NaN),
       "Serialized tree theta values must be finite."),
  list("ended early", serial_tree(c(0L, -1L), c(0.5, -1), c(0.8, -1)),
       "Serialized tree ended before reconstruction was complete."),
  list("ended early in a deeper subtree",
       serial_tree(c(0L, 1L, -1L, -1L), c(0.5, 0.5, -1, -1), c(0.8, 0.5, -1, -1)),
       "Serialized tree ended before reconstruction was complete."),
  list("unused entries", serial_tree(c(-1L, -1L)),
       "Serialized tree contains unused node entries."),
  list("unused entries after a complete split",
       serial_tree(c(0L, -1L, -1L, -1L), c(0.5, -1, -1, -1), c(0.8, -1, -1, -1)),
       "Serialized tree contains unused node entries.")
)

routines <- list(
  evaluate = function(tree) evaluate_model(list(tree), matrix(0.3, 2, 2), support2),
  simulate = function(tree) simulate_model(list(tree), 3L, support2)
)

test_that("malformed trees are rejected with the reader's message by both routines", {
  for (case in malformed) {
    for (name in names(routines)) {
      expect_error(routines[[name]](case[[2]]), case[[3]], fixed = TRUE,
                   info = paste(name, "/", case[[1]]))
    }
  }
})

test_that("an element that as.list cannot convert fails with R's own error", {
  for (name in names(routines)) {
    expect_error(routines[[name]](new("externalptr")),
                 "cannot coerce type 'externalptr' to vector of type 'list'",
                 fixed = TRUE, info = name)
  }
})

test_that("a malformed later tree is reported although earlier trees are fine", {
  trees <- list(valid, valid, serial_tree(c(-1L, -1L)))
  expect_error(evaluate_model(trees, matrix(0.3, 1, 2), support2),
               "Serialized tree contains unused node entries.", fixed = TRUE)
  expect_error(simulate_model(trees, 2L, support2),
               "Serialized tree contains unused node entries.", fixed = TRUE)
})

# Trees the reader must accept; each is checked against the log density it
# defines at a point left (u0 = 0.25) and right (u0 = 0.75) of a split at 0.5.
accepted <- list(
  list("named atomic vector through as.list", c(d = -1, l = -1, theta = -1), c(0, 0)),
  list("elements in another order, extra element ignored",
       list(theta = c(0.8, -1, -1), extra = "x", l = c(0.5, -1, -1), d = c(0L, -1L, -1L)),
       c(log(0.8) - log(0.5), log(0.2) - log(0.5))),
  list("the first of two elements named d is used",
       list(d = c(0L, -1L, -1L), d = 5L, l = c(0.5, -1, -1), theta = c(0.8, -1, -1)),
       c(log(0.8) - log(0.5), log(0.2) - log(0.5))),
  list("double d is truncated toward zero",
       list(d = c(0.9, -1, -1), l = c(0.5, -1, -1), theta = c(0.8, -1, -1)),
       c(log(0.8) - log(0.5), log(0.2) - log(0.5))),
  list("l and theta at a leaf are not read",
       serial_tree(c(0L, -1L, -1L), c(0.5, 0, NaN), c(0.8, Inf, NA)),
       c(log(0.8) - log(0.5), log(0.2) - log(0.5))),
  list("l = Inf at a lone leaf", serial_tree(-1L, Inf, NaN), c(0, 0)),
  list("theta = 0", one_split(theta = 0), c(-Inf, log(1) - log(0.5))),
  list("theta = 1", one_split(theta = 1), c(log(1) - log(0.5), -Inf)),
  list("theta = -0.5", one_split(theta = -0.5), c(NaN, log(1.5) - log(0.5))),
  list("theta = 2", one_split(theta = 2), c(log(2) - log(0.5), NaN))
)

test_that("well-formed trees are accepted, including values the reader ignores", {
  points <- rbind(c(0.25, 0.5), c(0.75, 0.5))
  for (case in accepted) {
    res <- evaluate_model(list(case[[2]]), points, support2)
    expect_equal(as.vector(res$log_densities), case[[3]], info = case[[1]])
    expect_no_error(simulate_model(list(case[[2]]), 2L, support2))
  }
})

test_that("a tree that splits only the first of several support rows is accepted", {
  res <- evaluate_model(list(valid), matrix(c(0.25, 0.9, 0.1), 1), unit_support(3))
  expect_equal(as.vector(res$log_densities), log(0.8) - log(0.5))
})

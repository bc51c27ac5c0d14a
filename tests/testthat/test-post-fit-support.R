# The support box is validated before anything else by both routines.

bad_supports <- list(
  list("no rows", matrix(numeric(0), 0, 2),
       "`support` must have one row per variable and exactly two columns."),
  list("three columns", matrix(c(0, 1, 2), 1, 3),
       "`support` must have one row per variable and exactly two columns."),
  list("one column", matrix(c(0, 1), 2, 1),
       "`support` must have one row per variable and exactly two columns."),
  list("infinite bound", rbind(c(0, 1), c(0, Inf)),
       "`support` must contain only finite values."),
  list("NaN bound", rbind(c(NaN, 1), c(0, 1)),
       "`support` must contain only finite values."),
  list("NA bound", rbind(c(0, 1), c(NA, 1)),
       "`support` must contain only finite values."),
  list("finiteness is tested before widths", rbind(c(1, 1), c(-Inf, 0)),
       "`support` must contain only finite values."),
  list("equal bounds", rbind(c(0, 1), c(2, 2)),
       "Each row of `support` must have a positive width."),
  list("reversed bounds", rbind(c(1, 0), c(0, 1)),
       "Each row of `support` must have a positive width.")
)

test_that("invalid supports are rejected before points, sizes and trees are looked at", {
  # Every other argument is bad as well, so only a support test that runs
  # first can produce the expected message.
  bad_tree <- list(serial_tree(c(-1L, -1L)))
  for (case in bad_supports) {
    expect_error(evaluate_model(bad_tree, matrix(NaN, 1, 5), case[[2]]),
                 case[[3]], fixed = TRUE, info = paste("evaluate /", case[[1]]))
    expect_error(simulate_model(bad_tree, -1L, case[[2]]),
                 case[[3]], fixed = TRUE, info = paste("simulate /", case[[1]]))
  }
})

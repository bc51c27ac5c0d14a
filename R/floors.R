# Floors at 0. A column whose values are all positive (an amount, a weight,
# a count from 1) is never drawn below 0 nor given density there. A bound in
# the support would do that too, but a bounded column leaves the base (bases
# map only unbounded columns), and flooring the columns near 0 that way lost
# 0.3 nats held-out on iris and diabetes. So the column stays unbounded for
# the trees, and the model is truncated at the floor after the fit: one more
# state of the column's tilt (atom_shares.R), "below the floor", of weight
# 0, and Z renormalises the rest. Columns whose smallest value is within
# 1% of their range keep their bound at 0 in the support (support.R).
#
# The floor of a column on cells is the lower edge of the cell of 0, so
# that 0 itself may be drawn and nothing below it; otherwise it is 0.
#
# The model stores the floors in `atom_weights$floors`: list(columns, at),
# the names of the floored columns and each one's floor. Models without it
# have none.

# The floors of a fitted `model` whose training matrix is `x` (fitted column
# order): list(columns, at), or NULL when no column has one. Every plain
# number column (not a date, not a category) whose values are all at least
# 0 and whose support is not already bounded below.
fit_floors <- function(model, x) {
  columns <- model$columns
  candidate <- unbounded_number_columns(columns, model$support)
  lowest <- vapply(candidate, function(j) {
    v <- x[!is.na(x[, j]), j]
    if (length(v)) min(v) else NA_real_
  }, numeric(1))
  floored <- candidate[!is.na(lowest) & lowest >= 0]
  if (length(floored) == 0L) {
    return(NULL)
  }
  cells <- is_cell_column(columns)
  at <- vapply(floored, function(j) {
    if (cells[j]) cell_cover(c(0, Inf), columns[[j]])[1L] else 0
  }, numeric(1))
  list(columns = names(columns)[floored], at = unname(at))
}

# Whether each row of `points` (fitted column order, data units) lies below
# a floor of `floors` in some column. Missing values are below none.
below_floors <- function(floors, points, var_names) {
  below <- logical(nrow(points))
  for (i in seq_along(floors$columns)) {
    j <- match(floors$columns[i], var_names)
    below[which(points[, j] < floors$at[i])] <- TRUE
  }
  below
}

# The log of the floors' weight at each row of `points`: 0, or -Inf below a
# floor.
floor_log_weight <- function(object, points) {
  out <- numeric(nrow(points))
  floors <- object$atom_weights$floors
  if (!is.null(floors)) {
    out[below_floors(floors, points, object$var_names)] <- -Inf
  }
  out
}

# The floor of the column `name` of a checked model, or -Inf.
column_floor <- function(object, name) {
  floors <- object$atom_weights$floors
  i <- match(name, floors$columns)
  if (is.na(i)) -Inf else floors$at[i]
}

# Whether a stored `floors` is NULL or fits the columns `columns`.
valid_floors <- function(floors, columns) {
  if (is.null(floors)) {
    return(TRUE)
  }
  isTRUE(is.list(floors) && !is.object(floors) &&
    identical(names(floors), c("columns", "at")) &&
    is.character(floors$columns) && length(floors$columns) >= 1L &&
    !anyNA(floors$columns) && !anyDuplicated(floors$columns) &&
    all(floors$columns %in% names(columns)) &&
    is.double(floors$at) && is.null(attributes(floors$at)) &&
    length(floors$at) == length(floors$columns) && all(is.finite(floors$at)))
}

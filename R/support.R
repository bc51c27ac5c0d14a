# The support: one lower and one upper bound per variable, either of which
# may be infinite. The maps onto the unit cube are in maps.R.

# The support of a fit, decided in one place: the user's (rows matched to
# the columns of `x`) or the default, with the rows of coded columns set to
# cover their cells and the finite bounds of other discrete columns moved
# out to cell edges. The default bounds indicators and columns starting at 0
# (few_valued_bounds(), zero_floor_bounds()). `spread` is `x` with discrete
# values spread in their cells.
resolve_support <- function(support, x, spread, columns) {
  support <- if (is.null(support)) {
    default_bounds(x, columns)
  } else {
    check_support(cover_coded_rows(support, columns), x)
  }
  cell_support(support, columns)
}

# The default support of the columns of `x` before cells widen it.
default_bounds <- function(x, columns) {
  support <- few_valued_bounds(default_support(x), x, columns)
  support <- cap_bounds(support, x, columns)
  support <- zero_floor_bounds(support, x, columns)
  positive_floor_bounds(support, x, columns)
}

# A column with an atom at its smallest or largest value (a cap such as an
# age of 100 for "100 or more", a censoring value) is bounded there, at the
# edge of the atom's interval once cells widen it: unbounded, its draws went
# past the cap, and the tail beyond took mass the atom should hold.
cap_bounds <- function(support, x, columns) {
  for (j in which(is_cell_column(columns) & !is_covered_column(columns))) {
    atoms <- columns[[j]]$atoms$value
    if (length(atoms) == 0L) {
      next
    }
    v <- x[, j]
    eps <- recorded_noise * max(abs(v))
    if (is.infinite(support[j, 1L]) && any(abs(atoms - min(v)) <= eps)) {
      support[j, 1L] <- min(v)
    }
    if (is.infinite(support[j, 2L]) && any(abs(atoms - max(v)) <= eps)) {
      support[j, 2L] <- max(v)
    }
  }
  support
}

# A column of positive numbers whose smallest value is very near 0 against
# its spread (a crime rate, a concentration) is bounded below at 0: its
# unbounded lower tail, about 5% of the range per scale below the smallest
# value, drew negative values. A floor takes the column out of the base
# (only unbounded columns are rotated or mapped by the mixture), and on the
# benchmark sets that costs held-out density: a reach of a quarter of the
# range floored iris's petals and all of diabetes and lost 0.3 nats there
# (bench/atoms.R). Within 1% of the range the tail below 0 holds most of
# the lower tail's draws and such columns are few, and the bounded map
# suits their skew (a crime rate, an income) better than a truncated
# unbounded one. Other columns of values at least 0 stay unbounded, and the
# fitted model is truncated at 0 instead (floors.R).

positive_floor_bounds <- function(support, x, columns) {
  for (j in unbounded_number_columns(columns, support)) {
    lo <- min(x[, j])
    hi <- max(x[, j])
    if (lo > 0 && hi > lo && lo <= positive_floor_reach * (hi - lo)) {
      support[j, 1L] <- 0
    }
  }
  support
}

# The plain number columns (not dates, not coded columns) whose `support`
# is unbounded below: those a floor at 0 may apply to.
unbounded_number_columns <- function(columns, support) {
  number <- vapply(columns, function(col) isTRUE(type_kind(col$type)$number),
                   logical(1))
  which(number & !is_covered_column(columns) & is.infinite(support[, 1L]))
}

# A recorded or discrete numeric column with at most this many distinct
# values (an indicator) is bounded by default by the cells of its two
# values: unbounded, its tails would draw values such as -1 or 2 for a 0/1
# column, which no real row holds. Columns of more values stay unbounded
# above, and below unless they start at 0 (zero_floor_bounds()): a count or
# a rating beyond the sample is unlikely, not impossible.

few_valued_bounds <- function(support, x, columns) {
  for (j in which(is_cell_column(columns) & !is_covered_column(columns))) {
    v <- x[, j]
    if (length(unique(v)) <= few_values) {
      support[j, ] <- range(v)
    }
  }
  support
}

# A count, or a recorded column whose values start at 0 (a zero atom, an
# amount that can be nothing), has a floor that no row can go below: its
# lower bound is, by default, the lower edge of the cell or atom interval of
# 0, where cell_support() moves a bound of 0. Unbounded, its lower tail drew
# negative counts. Only a minimum of exactly 0 is taken as a floor: a
# smallest value such as 709 g says nothing about where the scale ends, and
# a column with a negative value has none. Its upper side stays unbounded.
# A column whose 0 has no cell (no grid and no atom at 0) is left alone,
# since a bound at 0 itself would put rows on the edge of the support.
zero_floor_bounds <- function(support, x, columns) {
  # Only plain numbers have a zero: that of a Date or POSIXct is an
  # arbitrary origin, not a floor.
  number <- vapply(columns, function(col) type_kind(col$type)$number, logical(1))
  candidate <- which(is_cell_column(columns) & number &
                       is.infinite(support[, 1L]))
  for (j in candidate) {
    col <- columns[[j]]
    has_cell <- !is.na(col$step) || any(col$atoms$value == 0)
    if (has_cell && min(x[, j]) == 0) {
      support[j, 1L] <- 0
    }
  }
  support
}

# Unbounded in every variable, so that no finite point gets density zero.
default_support <- function(x) {
  d <- ncol(x)
  make_support(rep(-Inf, d), rep(Inf, d), colnames(x))
}

# Column by column: apply() would first copy the whole matrix.
column_summary <- function(x, f) {
  vapply(seq_len(ncol(x)), function(j) f(x[, j]), numeric(1))
}

make_support <- function(lower, upper, names) {
  matrix(
    c(lower, upper),
    ncol = 2L,
    dimnames = list(names, c("lower", "upper"))
  )
}

# A user-given support: a d x 2 matrix or two-column data frame, one row per
# variable, rows matched to the columns of `x` by name when both are named.
check_support <- function(support, x, vars = colnames(x)) {
  d <- ncol(x)
  if (is.data.frame(support)) {
    if (!all(vapply(support, is.numeric, logical(1)))) {
      abort("`support` must have two numeric columns (lower and upper bounds).")
    }
    support <- as.matrix(support)
  }
  if (!is.matrix(support) || !is.numeric(support) || ncol(support) != 2L) {
    abort(
      "`support` must be a numeric matrix or data frame with two columns ",
      "(lower and upper bounds) and one row per variable."
    )
  }
  if (nrow(support) != d) {
    abort(
      "`support` must have one row per variable of `x`: ", d,
      " row", if (d > 1L) "s" else "", ", not ", nrow(support), "."
    )
  }
  rows <- rownames(support)
  if (!is.null(rows) && !is.null(vars)) {
    missing <- setdiff(vars, rows)
    if (length(missing) > 0L) {
      abort(
        "`support` has row names but none for variable \"", missing[1L],
        "\" of `x`."
      )
    }
    support <- support[vars, , drop = FALSE]
  }
  if (anyNA(support)) {
    abort("`support` must not contain missing values; use -Inf or Inf for an unbounded side.")
  }
  bad <- which(!(support[, 2L] > support[, 1L]))
  if (length(bad) > 0L) {
    abort(
      "`support` must have each lower bound below its upper bound; row ",
      bad[1L], " is [", format(support[bad[1L], 1L]), ", ",
      format(support[bad[1L], 2L]), "]."
    )
  }
  outside <- which(column_summary(x, min) < support[, 1L] |
                     column_summary(x, max) > support[, 2L])
  if (length(outside) > 0L) {
    j <- outside[1L]
    abort_data(
      "`support` must contain the data, but variable ",
      if (is.null(vars)) j else paste0("\"", vars[j], "\""),
      " has values in [", format(min(x[, j])), ", ", format(max(x[, j])),
      "], outside [", format(support[j, 1L]), ", ", format(support[j, 2L]),
      "]."
    )
  }
  storage.mode(support) <- "double"
  make_support(support[, 1L], support[, 2L], vars)
}

# The support rows of coded columns cover exactly their cells: [0.5, K + 0.5]
# for K levels, [-0.5, 1.5] for logicals. Whatever the user gave for them is
# replaced. `support` is the user's support (matrix or data frame), rows
# matched as check_support() matches them.
cover_coded_rows <- function(support, columns) {
  coded <- which(is_covered_column(columns))
  if (is.null(support) || length(coded) == 0L) {
    return(support)
  }
  if (is.data.frame(support)) {
    support <- as.matrix(support)
  }
  if (!is.matrix(support) || ncol(support) != 2L ||
    nrow(support) != length(columns)) {
    return(support)
  }
  storage.mode(support) <- "double"
  vars <- names(columns)
  rows <- rownames(support)
  for (j in coded) {
    i <- if (!is.null(rows) && vars[j] %in% rows) match(vars[j], rows) else j
    support[i, ] <- coded_cover(columns[[j]])
  }
  support
}

coded_cover <- function(col) column_kind_of(col)$cover(col)

# The support, in data units, of the spread values: finite bounds of a
# discrete column move out to the edges of the cells of the first and last
# grid values inside them, so that cells lie wholly inside or outside.
cell_support <- function(support, columns) {
  coded <- is_covered_column(columns)
  for (j in which(is_cell_column(columns))) {
    col <- columns[[j]]
    support[j, ] <- if (coded[j]) coded_cover(col) else cell_cover(support[j, ], col)
  }
  support
}

# Finite bounds of a column on a grid move out to the edges of the cells of
# the first and last grid values inside them, and further to the edges of
# the intervals of the atoms inside them (a floor at the bound is spread on
# both sides of it).
cell_cover <- function(bounds, col) {
  if (!is.na(col$step)) {
    k_lo <- ceiling((bounds[1L] - col$origin) / col$step - grid_tolerance)
    k_hi <- floor((bounds[2L] - col$origin) / col$step + grid_tolerance)
    if (is.finite(k_lo)) bounds[1L] <- col$origin + col$step * (k_lo - 0.5)
    if (is.finite(k_hi)) bounds[2L] <- col$origin + col$step * (k_hi + 0.5)
  }
  a <- col$atoms
  if (length(a$value) > 0L) {
    bounds[1L] <- min(bounds[1L], a$value - a$width / 2)
    bounds[2L] <- max(bounds[2L], a$value + a$width / 2)
  }
  bounds
}

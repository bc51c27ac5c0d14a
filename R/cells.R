# Cells of discrete and recorded columns: each value owns the cell
# [value - step / 2, value + step / 2] (an atom of a recorded column, its own
# interval). The trees are fitted to the values spread uniformly inside their
# cells. The mass of a discrete value is the fitted density integrated over
# its cell; a recorded value is a continuous one rounded to its cell, and
# gets the mean density over the cell, in the column's own units.

# The centre of the cell that each value falls in; values half way between
# two centres go up.
cell_centre <- function(x, col) {
  col$origin + col$step * floor((x - col$origin) / col$step + 0.5)
}

# Training values spread uniformly inside their cells, as each column's kind
# spreads them. This takes nrow(m) * (number of columns of the first pass,
# the discrete ones) uniform draws from R's generator, all of the first such
# column's rows, then the next column's, and so on in column order; then, in
# one more call, nrow(m) per column of the second pass (recorded ones) in the
# same order. Without recorded columns nothing more is drawn, so a fit
# without them draws what it always drew.
spread_columns <- function(m, columns) {
  spread <- lapply(column_kind_rows(columns), function(row) row$spread)
  pass <- vapply(spread, function(s) if (is.null(s)) NA_integer_ else s$pass,
                 integer(1))
  for (p in sort(unique(pass[!is.na(pass)]))) {
    at <- which(pass == p)
    u <- matrix(stats::runif(nrow(m) * length(at)), nrow = nrow(m))
    for (i in seq_along(at)) {
      m[, at[i]] <- spread[[at[i]]]$fn(m[, at[i]], columns[[at[i]]], u[, i])
    }
  }
  m
}

# The cell of each value of a recorded column: the interval of the atom it
# falls in, else its grid cell; off a grid and off the atoms it has no
# width (the point itself).
recorded_cell <- function(x, col) {
  centre <- x
  w <- numeric(length(x))
  if (!is.na(col$step)) {
    centre <- cell_centre(x, col)
    w[] <- col$step
  }
  for (a in seq_along(col$atoms$value)) {
    inside <- !is.na(x) & abs(x - col$atoms$value[a]) < col$atoms$width[a] / 2
    centre[inside] <- col$atoms$value[a]
    w[inside] <- col$atoms$width[a]
  }
  list(centre = centre, width = w)
}

# The cells of the rows of `points` in the cell columns `cells`: the points
# with each value moved to its cell's centre, and the width of every row's
# cell (one column per cell column), as each column's kind lays them out.
cell_layout <- function(points, columns, cells,
                        lay = lapply(columns[cells], function(col) column_kind_of(col)$cell)) {
  width <- matrix(0, nrow(points), length(cells))
  for (i in seq_along(cells)) {
    j <- cells[i]
    col <- columns[[j]]
    cell <- lay[[i]](points[, j], col)
    points[, j] <- cell$centre
    width[, i] <- cell$width
  }
  list(points = points, width = width)
}

# Log of the product of the discrete columns' steps: a mean density over a
# discrete cell times its volume is its mass; a recorded column's mean stays
# a density.
cell_log_volume <- function(columns, cells) {
  plan <- cell_plan(columns)
  if (identical(cells, plan$cells)) {
    return(plan$log_volume)
  }
  disc <- cells[is_mass_column(columns[cells])]
  steps <- vapply(columns[disc], function(col) col$step, numeric(1))
  sum(log(steps))
}

# The fixed integration rule over the cells of k discrete columns: points of
# the unit cube (one row each) whose mean estimates the mean of a function
# over the cube. One column: the midpoint rule. Several: a rank-1 lattice,
# point i having coordinates frac((i * g^(j - 1) + 1/2) / n) for a
# generator g coprime to n near 0.618 n, so that every coordinate on its own
# is the midpoint rule. The fitted density jumps inside cells, and on such
# functions a lattice does far better than a product of midpoint rules of
# the same size (bench/cells.R). No random numbers are used, so predict()
# leaves the stream alone.
cell_rule <- function(k, n_points = cell_rule_size(k)) {
  n <- as.integer(n_points)
  lattice_points(n, k, lattice_generator(n, k), 0.5)
}

# The n points of the rank-1 lattice with generator g and shift s, for k
# coordinates: point i at frac((i g^(j - 1) mod n + s) / n).
lattice_points <- function(n, k, g, shift) {
  i <- seq_len(n) - 1
  t <- matrix(0, nrow = n, ncol = k)
  power <- 1
  for (j in seq_len(k)) {
    t[, j] <- (((i * power) %% n + shift) / n) %% 1
    power <- (power * g) %% n
  }
  t
}

# The first generator from about 0.618 n upwards that is coprime to n and
# whose powers 1, g, ..., g^(k - 1) are distinct and not n minus each
# other, so that no coordinate copies or mirrors another. When n is too small
# for that, the first coprime one.
lattice_generator <- function(n, k) {
  start <- max(1, round(0.618 * n))
  first <- NA
  for (g in (seq_len(n) + start - 2) %% n + 1) {
    if (n > 2 && lattice_gcd(g, n) != 1) {
      next
    }
    if (is.na(first)) {
      first <- g
    }
    if (lattice_distinct(g, n, k)) {
      return(g)
    }
  }
  first
}

lattice_gcd <- function(a, b) if (b == 0) a else lattice_gcd(b, a %% b)

# Whether the powers 1, g, ..., g^(k - 1) modulo n are distinct and not n
# minus each other.
lattice_distinct <- function(g, n, k) {
  powers <- numeric(k)
  power <- 1
  for (j in seq_len(k)) {
    powers[j] <- power
    power <- (power * g) %% n
  }
  !anyDuplicated(c(powers, (n - powers) %% n))
}

# Rules of n, 3n, 9n, ... points over the cube, each holding the one before
# it, so that a row moving on to the next keeps the evaluations it has. Rule
# l is the rank-1 lattice of N = n 3^(l - 1) points with generator G_l and
# shift s_l = 3^(l - 1) / 2: point i has coordinates
# frac((i G_l^(j - 1) mod N + s_l) / N). With G_l = G_(l - 1) modulo
# N / 3, its points i = 3m are those of rule l - 1, and every coordinate is
# still on its own the midpoint rule of N points. The first rule is
# cell_rule(k, n). Returns, for each rule, its points and which of them are
# new.
nested_cell_rules <- function(k, n, levels) {
  g <- lattice_generator(n, k)
  out <- vector("list", levels)
  size <- n
  for (level in seq_len(levels)) {
    if (level > 1L) {
      parent <- size
      size <- 3L * size
      candidates <- g + parent * 0:2
      coprime <- candidates[vapply(candidates, lattice_gcd, numeric(1), b = size) == 1]
      good <- coprime[vapply(coprime, lattice_distinct, logical(1), n = size, k = k)]
      g <- c(good, coprime, g)[1L]
    }
    points <- lattice_points(size, k, g, 3^(level - 1L) / 2)
    out[[level]] <- list(points = points,
                         new = level == 1L | (seq_len(size) - 1L) %% 3L != 0L)
  }
  out
}

# Default points per row: the error is measured in bench/cells.R.
cell_rule_size <- function(k) {
  if (k <= 1L) 64L else 256L
}

# Log of (mass of the discrete values x density of the continuous ones) at
# each row of `points` (double matrix in fitted column order, codes for
# coded columns), given `log_density`, a function from a matrix of points in
# data units to the log of the fitted (spread) density. Each row's discrete
# values are moved to their cell centres and the density is averaged over
# the cells with the fixed rule; the cells' volume turns that mean into the
# mass. Rows with a missing value give NA, rows with an infinite discrete
# value -Inf. With every column discrete, repeated rows are evaluated once.
cell_log_mass <- function(points, columns, log_density,
                          rule = cell_rule(sum(is_cell_column(columns))),
                          block_points = 2^18) {
  over_cells(points, columns, function(p, width, disc) {
    cell_log_mass_rows(p, width, columns, disc, log_density, rule, block_points)
  })
}

# What every rule over cells shares: the rows laid out on their cells, NA
# for rows with a missing value, -Inf for an infinite discrete value, and
# `rows_value(points, width, disc)` for the others. With every column on
# cells, repeated rows are evaluated once.
over_cells <- function(points, columns, rows_value) {
  plan <- cell_plan(columns)
  disc <- plan$cells
  n <- nrow(points)
  out <- rep(NA_real_, n)
  if (n == 0L) {
    return(out)
  }
  layout <- cell_layout(points, columns, disc, plan$lay)
  points <- layout$points
  width <- layout$width
  # A block of finite values, as scoring meets most, is taken whole.
  if (all(is.finite(points))) {
    rows <- seq_len(n)
  } else {
    known <- !rowSums(is.na(points))
    finite <- known & rowSums(!is.finite(points[, disc, drop = FALSE])) == 0
    out[known & !finite] <- -Inf
    rows <- which(finite)
  }
  if (length(disc) == ncol(points) && length(rows) > 1L) {
    keys <- if (any_column_apart(points, rows, n)) {
      seq_along(rows)
    } else {
      row_groups(take_cell_rows(cbind(points, width), rows, n))
    }
    first <- rows[!duplicated(keys)]
    values <- rows_value(take_cell_rows(points, first, n),
                         take_cell_rows(width, first, n), disc)
    # Groups are numbered in the order of their first rows.
    out[rows] <- values[keys]
    return(out)
  }
  if (length(rows) > 0L) {
    out[rows] <- rows_value(take_cell_rows(points, rows, n),
                            take_cell_rows(width, rows, n), disc)
  }
  out
}

# Whether one column of the rows `rows` of `points` holds distinct values:
# the rows are then apart, whatever their cells' widths.
any_column_apart <- function(points, rows, n) {
  for (j in seq_len(ncol(points))) {
    if (!anyDuplicated(if (length(rows) == n) points[, j] else points[rows, j])) {
      return(TRUE)
    }
  }
  FALSE
}

# Rows `rows` of a matrix of `n` rows; all of them without a copy.
take_cell_rows <- function(m, rows, n) {
  if (length(rows) == n) m else m[rows, , drop = FALSE]
}

# What the rules over cells ask of a model's columns, looked up once for
# each set of columns rather than per column and per helper on every call:
# the positions of the columns on cells, the function laying out each one's
# cells, and the log of the product of the steps of those carrying mass.
# predict() of a few rows pays for little else, and a loop of such calls
# meets the same columns again.
cell_plan <- function(columns) {
  if (identical(columns, plan_memory$columns)) {
    return(plan_memory$plan)
  }
  cells <- which(is_cell_column(columns))
  mass <- cells[is_mass_column(columns[cells])]
  steps <- vapply(columns[mass], function(col) col$step, numeric(1))
  plan <- list(
    cells = cells,
    lay = lapply(columns[cells], function(col) column_kind_of(col)$cell),
    log_volume = sum(log(steps))
  )
  plan_memory$columns <- columns
  plan_memory$plan <- plan
  plan
}

plan_memory <- new.env(parent = emptyenv())

# The rows of a finite double matrix numbered by group of equal rows:
# columns are folded in one at a time, each pair (group so far, value)
# renumbered by match(), so the numbers stay below the number of rows and
# their products exact in a double. Far faster than pasting the rows into
# strings, and exact where printing to 15 digits would merge two values.
row_groups <- function(m) {
  n <- nrow(m)
  # A column of distinct values tells every row apart on its own: each row
  # is its own group, as the folding below would number them.
  for (j in seq_len(ncol(m))) {
    if (!anyDuplicated(m[, j])) {
      return(seq_len(n))
    }
  }
  group <- rep(1L, n)
  for (j in seq_len(ncol(m))) {
    value <- m[, j]
    code <- match(value, unique(value))
    pair <- group * (max(code) + 1) + code
    group <- match(pair, unique(pair))
    # Groups are numbered in the order of their first rows, so a last row of
    # group n means n groups: rows told apart stay apart whatever the
    # columns left hold.
    if (n > 0L && group[n] == n) {
      return(group)
    }
  }
  group
}

cell_log_mass_rows <- function(points, width, columns, disc, log_density, rule,
                               block_points) {
  n_rule <- nrow(rule)
  log_volume <- cell_log_volume(columns, disc)
  per_block <- max(1L, as.integer(block_points %/% n_rule))
  out <- numeric(nrow(points))
  for (start in seq.int(1L, nrow(points), by = per_block)) {
    rows <- start:min(nrow(points), start + per_block - 1L)
    expanded <- points[rep(rows, each = n_rule), , drop = FALSE]
    for (i in seq_along(disc)) {
      j <- disc[i]
      expanded[, j] <- expanded[, j] +
        rep(width[rows, i], each = n_rule) * (rule[, i] - 0.5)
    }
    ld <- matrix(log_density(expanded), nrow = n_rule)
    out[rows] <- log_mean_exp(ld, 2L) + log_volume
  }
  out
}

# How predict() integrates over cells: "fixed" with the rule of
# cell_rule_size() points (models saved by releases before adaptive
# integration), or "adaptive" (cell_rule.R).
cell_integrations <- c("fixed", "adaptive")

# Recorded columns and atoms.
#
# Most numeric columns were measured on a continuous scale and then written
# down on a grid: whole units, one decimal, half points. Taken at face value,
# such a column is a set of spikes, and a density fitted to it piles its mass
# onto the recorded values. A recorded column is one whose values sit on a
# regular grid origin + k * step: the variable is continuous and each value
# stands for the cell [value - step / 2, value + step / 2] it was rounded
# from. The fit sees each value spread uniformly over its cell; draws are read
# back as the grid value of the cell they fall in.
#
# An atom is a single value that holds far more rows than its neighbours: a
# floor, a cap, a censoring value, a zero. It can sit in a column with few
# ties overall, where no grid cell gives it a width, and it must come back in
# the draws at its share of the rows. It is spread over a width of its own
# (atom_width()), wide enough for the trees to follow and narrow enough to
# take in few neighbouring rows, and draws inside that width are read back as
# the atom.
#
# A column's treatment is plain numbers (kept with the model's columns):
#   step, origin  the grid (NA when the column is not recorded);
#   atoms         a data frame of atom `value`, `count`, `share`, `width`.

# Distinct values of `values` (sorted) with their counts, values within
# floating noise of each other taken as one.
distinct_counts <- function(values) {
  v <- sort(values)
  if (length(v) == 0L) {
    return(list(value = numeric(), count = integer()))
  }
  eps <- recorded_noise * max(abs(v))
  first <- c(TRUE, diff(v) > eps)
  list(value = v[first], count = tabulate(cumsum(first)))
}

# Whether each of `k` is a whole number, allowing for rounding noise that
# grows with its size.
near_whole <- function(k) {
  abs(k - round(k)) <= 1e-6 + 4 * .Machine$double.eps * abs(k)
}

gcd_whole <- function(k) {
  g <- 0
  for (b in abs(k)) {
    a <- g
    while (b > 0) {
      r <- a %% b
      a <- b
      b <- r
    }
    g <- a
  }
  g
}

# The finest decimal unit 10^-d that every value is a whole multiple of, or
# NA when the values carry more digits than a grid index can hold.
decimal_unit <- function(u) {
  top <- max(abs(u))
  for (d in 0:15) {
    unit <- 10^-d
    if (top / unit > recorded_max_index) {
      break
    }
    if (all_hold(u, function(v) near_whole(v / unit))) {
      return(unit)
    }
  }
  NA_real_
}

# The grid of distinct values `u` (at least two): the decimals they were
# written to, coarsened to the greatest common step of their offsets; else,
# for steps with no finite decimal form (thirds, a unit conversion), a small
# fraction of the smallest gap that all offsets are whole multiples of.
grid_of <- function(u) {
  unit <- decimal_unit(u)
  if (!is.na(unit)) {
    k <- round(u / unit)
    # Repeats leave a greatest common divisor as it is, and a long column
    # on a grid has few distinct gaps.
    g <- gcd_whole(unique(diff(k)))
    return(list(step = g * unit, origin = (k[1L] %% g) * unit))
  }
  gap <- min(diff(u))
  for (m in 1:10) {
    if (all_hold(u, function(v) on_grid(v, u[1L], gap / m))) {
      step <- refine_step(gap / m, u[length(u)] - u[1L])
      return(list(step = step, origin = u[1L] %% step))
    }
  }
  NULL
}

# Grids of discrete and recorded columns alike. A step found from a gap is
# refined over the span of the values, which holds many steps, so that
# rounding in a single gap of large values does not push far values off the
# grid.
refine_step <- function(gap, span) span / round(span / gap)

# The first value that is not on the grid origin + k * step, or NA.
off_grid <- function(values, origin, step) {
  bad <- !on_grid(values, origin, step)
  if (any(bad)) values[bad][1L] else NA_real_
}

on_grid <- function(values, origin, step) {
  k <- (values - origin) / step
  abs(k - round(k)) <= grid_tolerance
}

# Whether `ok(v)` (elementwise) holds for every value of `v`. A long column
# is tried first on a thousand values spread over it: one that fails there
# fails, and most columns that fail (those off a grid, at most decimals) do
# so at most of their values, so that only a column that passes pays for
# the pass over all of them. The answer is the full pass's.
all_hold <- function(v, ok, probe = 1000L) {
  if (length(v) > 4L * probe) {
    at <- unique(round(seq(1, length(v), length.out = probe)))
    if (!all(ok(v[at]))) {
      return(FALSE)
    }
  }
  all(ok(v))
}

no_grid <- function(reason) {
  list(grid = NULL, reason = reason)
}

#' Find the grid a numeric column was recorded on
#'
#' A column is recorded on a grid when its distinct values are all
#' `origin + k * step` for whole `k`, up to floating noise. The step is the
#' unit of the decimals the values were written to, coarsened to the greatest
#' common step of their offsets (so values in half points give 0.5, and
#' values 0, 12.5, 37.5 give 12.5); steps without a decimal form, such as
#' thirds, are found from the smallest gap between values, and only in a
#' tied column (any few values are evenly spaced in some step).
#'
#' A grid must explain something: it is kept only when the occupied cells
#' hold two or more rows each on average (the column is tied), or when the
#' grid over the range of the values has at most ten cells per row, so that
#' ties are to be expected. A column written to six decimals with few ties
#' has a grid, but one so fine that spreading over it changes nothing, and
#' none is reported.
#'
#' A column with a single distinct value gets the unit of its decimals as
#' its step (1 for a whole number).
#'
#' @param values A numeric vector of finite values.
#' @param m `distinct_counts(values)`, when the caller has it.
#' @return `list(grid, reason)`: `grid` is `list(step, origin)` with
#'   `0 <= origin < step`, or `NULL` with the `reason` no grid was kept.
#' @noRd
find_grid <- function(values, m = NULL) {
  values <- as.double(values)
  if (length(values) == 0L || any(!is.finite(values))) {
    return(no_grid("it has no values or non-finite values"))
  }
  if (is.null(m)) m <- distinct_counts(values)
  u <- m$value
  if (length(u) == 1L) {
    if (length(unique(values)) > 1L) {
      # Distinct values within floating noise of their size: an offset has
      # taken their digits.
      return(no_grid(sprintf(
        "its neighbouring values are closer than %s times their size, %s, too close to read a grid from; subtract an offset to have it read",
        format(recorded_noise), format(signif(max(abs(values)), 3))
      )))
    }
    unit <- decimal_unit(u)
    if (is.na(unit)) {
      return(no_grid("its single value has no decimal step"))
    }
    return(list(grid = tidy_origin(list(step = unit, origin = u %% unit)), reason = NULL))
  }
  grid <- grid_of(u)
  if (is.null(grid)) {
    return(no_grid("its values share no common step"))
  }
  n <- length(values)
  # Any few values are evenly spaced in some step; without a decimal form
  # only ties make such a step a recording grid.
  if (is.na(decimal_unit(u)) && n / length(u) < 2) {
    return(no_grid("its values have no decimal step and few ties"))
  }
  cells <- round((u[length(u)] - u[1L]) / grid$step) + 1
  if (n / length(u) < 2 && cells > 10 * n) {
    return(no_grid(sprintf(
      "its common step %s is too fine to matter (%d distinct values in %d rows)",
      format(grid$step, digits = 15), length(u), n
    )))
  }
  list(grid = tidy_origin(grid), reason = NULL)
}

# TRUE when a grid of `step` is the precision `values` were stored to rather
# than one they were written down on: a step below recorded_precision_share
# of their interquartile range (of their range when that is 0). On the
# tables of the packages datasets and MASS the two lie far apart
# (bench/recorded_notes.R): ratios and unit conversions stored to seven
# digits have steps below 3e-7 of their spread, values written down by hand
# above 1e-4.
stored_precision <- function(step, values) {
  if (is.null(step) || is.na(step)) {
    return(FALSE)
  }
  v <- as.double(values)
  v <- v[is.finite(v)]
  if (length(v) < 2L) {
    return(FALSE)
  }
  spread <- diff(stats::quantile(v, c(0.25, 0.75), names = FALSE))
  if (!(spread > 0)) spread <- diff(range(v))
  spread > 0 && step < recorded_precision_share * spread
}

# An origin within noise of a grid point is that point.
tidy_origin <- function(grid) {
  if (min(grid$origin, grid$step - grid$origin) <= 1e-9 * grid$step) {
    grid$origin <- 0
  }
  grid
}

#' Find atoms: single values holding far more rows than their neighbours
#'
#' A value is an atom when it holds at least `min_share` of the rows, at
#' least `min_count` rows, at least `ratio` times the mean count of its
#' neighbours, and more rows than chance would pile on one of the column's
#' values: a Poisson count of the neighbours' mean exceeds it with
#' probability below `chance` divided by the number of distinct values.
#' Ties from rounding put a few rows on many values, and the last test
#' keeps the largest of those from being taken for an atom when the
#' neighbours hold one or two rows each (bench/atoms.R measures the rule:
#' about 1 column in 5,000 of rounded continuous data, while a 4% atom
#' among 1,000 rows is found every time).
#'
#' On a grid, a value strictly inside the range of the data must hold at
#' least `grid_share` of the rows and `grid_count` rows. Its cell already
#' gives it a width and its share; an atom's wider interval only lowers the
#' density a new row at that value gets. Values shared by groups of rows (the
#' towns of a table of tracts, each with its tax rate) passed the lower
#' bar by the dozen, and on Boston the wider intervals cost 1.4 nats per
#' held-out row (bench/atoms.R). At the smallest or largest value (a cap, a
#' floor) the lower bar holds: there the atom bounds the column. With a
#' `step`, the
#' neighbours are the `reach` grid cells on each side inside the range of the
#' data, empty cells counting zero; without one, the `reach` nearest distinct
#' values on each side. A column with a single distinct value has no
#' neighbours to compare with and no atom.
#'
#' @param values A numeric vector of finite values.
#' @param step The grid step of the column, or `NULL` for a column off any
#'   grid.
#' @param min_share,min_count,ratio,reach,chance,grid_share,grid_count The
#'   rule, as above.
#' @param m `distinct_counts(values)`, when the caller has it.
#' @return A data frame with columns `value`, `count`, `share` and
#'   `neighbours` (the mean count of the neighbours), one row per atom in
#'   increasing order of value; no rows when there is none.
#' @noRd
find_atoms <- function(values, step = NULL, min_share = atom_min_share,
                       min_count = atom_min_count, ratio = atom_ratio,
                       reach = atom_reach, chance = atom_chance,
                       grid_share = atom_grid_share,
                       grid_count = atom_grid_count,
                       m = distinct_counts(as.double(values))) {
  n <- length(values)
  none <- data.frame(
    value = numeric(), count = integer(), share = numeric(),
    neighbours = numeric()
  )
  if (length(m$value) < 2L) {
    return(none)
  }
  nv <- length(m$value)
  inner <- !is.null(step) & seq_len(nv) > 1L & seq_len(nv) < nv
  share <- ifelse(inner, max(grid_share, min_share), min_share)
  count <- ifelse(inner, max(grid_count, min_count), min_count)
  candidates <- which(m$count >= share * n & m$count >= count)
  neighbours <- vapply(candidates, function(i) {
    if (is.null(step)) {
      near <- setdiff(max(1L, i - reach):min(length(m$value), i + reach), i)
      return(mean(m$count[near]))
    }
    lo <- m$value[1L]
    hi <- m$value[length(m$value)]
    cells <- m$value[i] + step * setdiff(-reach:reach, 0L)
    cells <- cells[cells >= lo - step / 2 & cells <= hi + step / 2]
    k <- round((m$value - m$value[i]) / step)
    on_cell <- near_whole((m$value - m$value[i]) / step) & k != 0L
    sum(m$count[on_cell & abs(k) <= reach]) / length(cells)
  }, numeric(1))
  by_chance <- stats::qpois(1 - chance / length(m$value), pmax(neighbours, 0.5))
  atom <- m$count[candidates] >= ratio * neighbours &
    m$count[candidates] > by_chance
  idx <- candidates[atom]
  if (length(idx) == 0L) {
    return(none)
  }
  data.frame(
    value = m$value[idx], count = m$count[idx], share = m$count[idx] / n,
    neighbours = neighbours[atom]
  )
}

#' Width over which to spread an atom
#'
#' The atom at `value` is spread uniformly over `[value - width / 2, value +
#' width / 2]`, and draws inside that interval are read back as the atom. The
#' width is the widest interval holding at most `absorb` times the atom's
#' count of other rows, so that the atom takes in few of its neighbours when
#' draws are read back. On a grid it is an odd number of whole cells centred
#' on the atom (its own cell at least). Off a grid it is at least `min_width`
#' of the range of the values, so that the spread atom is a block the trees
#' can follow rather than a spike. It is at most `max_width` of the range,
#' so that an atom holding nearly every row does not swallow the others, and
#' atom intervals do not overlap.
#'
#' @param values A numeric vector of finite values.
#' @param atoms The atom values (as from `find_atoms()$value`).
#' @param step The grid step of the column, or `NULL`.
#' @param absorb,min_width,max_width The rule, as above.
#' @return The widths, one per atom.
#' @noRd
atom_width <- function(values, atoms, step = NULL, absorb = atom_absorb,
                       min_width = atom_min_width, max_width = atom_max_width) {
  values <- as.double(values)
  range <- diff(range(values))
  eps <- recorded_noise * max(abs(values))
  vapply(seq_along(atoms), function(i) {
    v <- atoms[i]
    at <- abs(values - v) <= eps
    d <- sort(abs(values[!at] - v))
    allowed <- floor(absorb * sum(at))
    others <- abs(atoms[-i] - v)
    if (!is.null(step)) {
      # Whole cells centred on the atom, 1, 3, 5, ... of them, as many as
      # keep the rows taken in within the allowance. The atom's own cell
      # already gives it a width.
      reach <- floor(d / step + 0.5 + 1e-9)
      j <- if (length(d) > allowed) reach[allowed + 1L] - 1 else Inf
      j <- min(j, floor(max_width * range / step / 2 - 0.5 + 1e-9))
      if (length(others) > 0L) {
        j <- min(j, floor(min(others) / step / 2 - 0.5 + 1e-9))
      }
      return(step * (2 * max(j, 0) + 1))
    }
    # Off a grid the nearest row not taken in marks the edge (draws strictly
    # inside are read back as the atom).
    half <- if (length(d) == 0L) 0 else d[min(length(d), allowed + 1L)]
    half <- min(max(half, min_width * range / 2), max_width * range / 2)
    if (length(others) > 0L) {
      half <- min(half, min(others) / 2)
    }
    if (half <= 0) {
      # A lone value with no spread: a unit width around it.
      half <- max(0.5, 0.05 * abs(v))
    }
    2 * half
  }, numeric(1))
}

#' Treatment of each column: its grid and its atoms
#'
#' @param cols A named list of numeric vectors, the candidate columns.
#' @param recorded `TRUE` to detect the grid of every column; `FALSE` to
#'   treat none; or a named numeric vector giving the step of the columns
#'   named (`NA` turns that column off), the others detected.
#' @return A named list, one element per column: `NULL` for a column left
#'   alone, else `list(step, origin, atoms, given)` with `step` and `origin`
#'   `NA` for a column with atoms but no grid; attribute `no_grid` holds the
#'   reasons for tied columns where no grid was found.
#' @noRd
recorded_columns <- function(cols, recorded = TRUE) {
  vars <- names(cols)
  given <- check_recorded(recorded, vars)
  out <- vector("list", length(cols))
  names(out) <- vars
  reasons <- character()
  if (isFALSE(recorded)) {
    return(structure(out, no_grid = reasons))
  }
  for (j in seq_along(cols)) {
    v <- as.double(cols[[j]])
    name <- vars[j]
    step <- if (name %in% names(given)) given[[name]] else NULL
    if (!is.null(step) && is.na(step)) {
      next
    }
    # The sort behind the distinct values is the largest cost of reading a
    # long column: it is done once.
    m <- if (all(is.finite(v))) distinct_counts(v)
    found <- if (is.null(step)) find_grid(v, m) else given_grid(v, step, name)
    grid <- found$grid
    if (is.null(m)) m <- distinct_counts(v)
    if (is.null(grid)) {
      n_distinct <- length(m$value)
      if (length(v) >= 2L && n_distinct <= length(v) / 2) {
        reasons[name] <- found$reason
      }
    }
    atoms <- find_atoms(v, grid$step, m = m)
    if (nrow(atoms) > 0L) {
      atoms$width <- atom_width(v, atoms$value, grid$step)
      atoms$neighbours <- NULL
      # An atom spread over its own cell is what the grid does anyway (the
      # zero of a 0/1 column): nothing to add, nothing to say.
      if (!is.null(grid)) {
        atoms <- atoms[atoms$width > grid$step * (1 + 1e-9), , drop = FALSE]
        rownames(atoms) <- NULL
      }
    }
    if (is.null(grid) && nrow(atoms) == 0L) {
      next
    }
    out[[j]] <- list(
      step = if (is.null(grid)) NA_real_ else grid$step,
      origin = if (is.null(grid)) NA_real_ else grid$origin,
      atoms = atoms,
      given = !is.null(step)
    )
  }
  structure(out, no_grid = reasons)
}

check_recorded <- function(recorded, vars) {
  if (isTRUE(recorded) || isFALSE(recorded)) {
    return(numeric())
  }
  ok <- is.numeric(recorded) || (is.logical(recorded) && all(is.na(recorded)))
  nm <- names(recorded)
  if (!ok || length(recorded) == 0L || is.null(nm) || any(!nzchar(nm)) ||
    anyDuplicated(nm) || any(!is.na(recorded) & !(recorded > 0 & is.finite(recorded)))) {
    abort(
      "`recorded` must be TRUE, FALSE, or a named vector of positive steps ",
      "(NA to leave a column continuous), such as ",
      "`recorded = c(x = 0.1, y = NA)`."
    )
  }
  unknown <- setdiff(nm, vars)
  if (length(unknown) > 0L) {
    abort("`recorded` names column \"", unknown[1L], "\", which `x` does not have.")
  }
  stats::setNames(as.double(recorded), nm)
}

# The grid of a step the user gave: its origin comes from the data, and every
# value must be on it.
given_grid <- function(v, step, name) {
  u <- distinct_counts(v)$value
  origin <- u[1L] %% step
  off <- off_grid(u, origin, step)
  if (!is.na(off)) {
    abort(
      "Column \"", name, "\" is recorded with step ", format(step, digits = 15),
      " in `recorded`, but its value ", format(off, digits = 15),
      " is not a whole number of steps from ", format(u[1L], digits = 15),
      ". Give the step it was recorded to, or NA to leave it continuous."
    )
  }
  list(grid = list(step = step, origin = origin), reason = NULL)
}

# A column name as it must be written inside c(...).
r_name <- function(x) {
  ifelse(make.names(x) == x, x, paste0("`", gsub("`", "\\\\`", x), "`"))
}

format_step <- function(x) {
  format(x, digits = 15, scientific = FALSE, trim = TRUE, drop0trailing = TRUE)
}

#' The one-time hint naming the recorded columns
#'
#' Names each recorded column with its step, as a `recorded = c(...)` that
#' can be pasted into the call to fix the steps, then the atoms and the tied
#' columns where no grid was found.
#'
#' @param treated The result of `recorded_columns()`.
#' @return A single string, or `NULL` when there is nothing to say.
#' @noRd
recorded_message <- function(treated) {
  gridded <- Filter(function(t) !is.null(t) && !is.na(t$step), treated)
  lines <- character()
  if (length(gridded) > 0L) {
    steps <- vapply(gridded, function(t) t$step, numeric(1))
    several <- length(steps) > 1L
    lines <- c(lines, paste0(
      "Column", if (several) "s " else " ",
      paste0("\"", names(steps), "\"", collapse = ", "),
      if (several) " hold" else " holds",
      " values recorded on a grid and ", if (several) "are" else "is",
      " treated as continuous values rounded to it: `recorded = c(",
      paste0(r_name(names(steps)), " = ", format_step(steps), collapse = ", "),
      ")`. Give `recorded` to fix the steps, NA as a column's step to keep ",
      "it as it is, or `recorded = FALSE` for all columns."
    ))
  }
  for (name in names(treated)) {
    atoms <- treated[[name]]$atoms
    if (is.null(atoms) || nrow(atoms) == 0L) {
      next
    }
    lines <- c(lines, paste0(
      "Column \"", name, "\" has ",
      if (nrow(atoms) > 1L) "atoms" else "an atom", ", a value holding far ",
      "more rows than its neighbours: ",
      paste0(
        format_step(signif(atoms$value, 15)), " (",
        format(round(100 * atoms$share, 1), trim = TRUE), "% of rows)",
        collapse = ", "
      ), "."
    ))
  }
  reasons <- attr(treated, "no_grid")
  for (name in names(reasons)) {
    lines <- c(lines, paste0(
      "Column \"", name, "\" is tied but was not found on a grid (",
      reasons[[name]], "); it stays continuous."
    ))
  }
  if (length(lines) == 0L) {
    return(NULL)
  }
  paste(lines, collapse = "\n")
}

# Each value spread uniformly over its atom's interval or its grid cell,
# given uniform numbers `u` in [0, 1), one per value. `treat` is a recorded
# column's descriptor (or a treatment of recorded_columns()).
spread_recorded <- function(v, treat, u) {
  if (is.null(treat)) {
    return(v)
  }
  out <- v
  if (!is.na(treat$step)) {
    out <- v + treat$step * (u - 0.5)
  }
  eps <- recorded_noise * max(abs(v))
  for (i in seq_along(treat$atoms$value)) {
    at <- abs(v - treat$atoms$value[i]) <= eps
    out[at] <- treat$atoms$value[i] + treat$atoms$width[i] * (u[at] - 0.5)
  }
  out
}

# Draws read back as recorded values: the atom whose interval they fall in,
# else the grid value of their cell.
snap_recorded <- function(x, treat) {
  if (is.null(treat)) {
    return(x)
  }
  out <- x
  if (!is.na(treat$step)) {
    out <- treat$origin + treat$step * round((x - treat$origin) / treat$step)
  }
  for (i in seq_along(treat$atoms$value)) {
    inside <- abs(x - treat$atoms$value[i]) < treat$atoms$width[i] / 2
    out[inside] <- treat$atoms$value[i]
  }
  out
}

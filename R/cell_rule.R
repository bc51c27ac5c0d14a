# Adaptive integration over the cells of discrete columns.
#
# Inside a cell the fitted density is piecewise constant in the trees' unit
# coordinates (times the map's slope, constant over the body of a map), with
# jumps where the trees split. A fixed rule must be large enough for the
# rows whose cells hold many jumps, and pays that size at every row. Here
# each row starts with a small rule and moves on to larger ones only while
# its own error estimate is above a tolerance, so that the evaluations go to
# the rows whose cells need them.
#
# The error estimate: every coordinate of a rule of n points is on its own a
# midpoint rule of spacing 1 / n, so a jump of the density across a cell
# moves the rule's mean by at most the jump times half the spacing. The
# largest jump seen is at most the spread of the densities at the points, so
# the error in nats is taken as (largest - smallest density) / (2 n x mean
# density). A row whose points all agree has seen no jump and stops; one
# that goes on is given the next rule afresh, and its value is that of the
# last rule it was given. Nothing is random, so predict() leaves R's stream
# alone and gives the same values every time.

# Points of the rules a row may be given, smallest first, for k discrete
# columns, in models fitted before a fit chose its own rule (they keep these
# so that they give the values they gave): the smallest first rule whose
# mean error stays well under 0.01 nats on the models of bench/cells_cost.R.
# A lattice's error depends on its size far more than on k, so the first
# rule grows only slowly with k. For
# one or two columns the second rule holds the first (three times its size),
# so a refined row pays only for the new points; for more columns the
# lattices of three times the size integrate worse than those of four times
# (bench/cells_cost.R), and a refined row starts afresh.
cell_level_sizes <- function(k) {
  if (k <= 2L) c(6L, 18L) else if (k == 3L) c(8L, 32L) else c(16L, 64L)
}

# ---- the rule a fit chooses -----------------------------------------------------
#
# How much a cell's density varies depends on the model far more than on the
# number of columns: a model of 2,000 rows needs twice the points of the same
# columns fitted to 10,000, and a table of few rows and many recorded columns
# jumps inside most cells. So a fit measures its own error: at up to
# `cell_choice_rows` of its rows it integrates with each candidate below and
# with a fine reference, and keeps the candidate of fewest evaluations whose
# mean error stays under `cell_choice_error` nats (below 0.01, for the rows
# it has not seen), or failing that the most accurate one. Each candidate is
# a ladder of three nested rules, 1, 3 and 9 times its first size, so a row
# that refines keeps the points it has. They are tried smallest first; one
# whose first rule alone would cost more than a candidate already good
# enough is not tried, and one that comes to cost more is stopped.
# The reference is itself adaptive, with a tolerance six times finer than
# the finest candidate's: on the models of bench/cells_cost.R it is within
# 0.0006 to 0.002 nats of a 4,096-point lattice, at 30 to 420 evaluations a
# row where a fixed lattice of 512 points is within 0.0001 to 0.002.

# The rule for predict() of the model of `components` (as
# model_components() gives them) on `columns`, measured as above on the
# rows `sample` it stores: list(sizes, tolerance, error, rows), `error` the
# mean error in nats at the `rows` rows it was measured on; NULL for a model
# without cells. The reference, about half the time, counts half of `units`
# in the report of the call. `density` is the model's log density in data
# units, there to be replaced by a known one.
measure_cell_rule <- function(components, columns, sample, units = 0,
                              density = function(p) {
                                components_log_density(components, p)
                              }) {
  if (!any(is_cell_column(columns))) {
    return(NULL)
  }
  rows <- unique(round(seq(1, nrow(sample),
                           length.out = min(nrow(sample), cell_choice_rows))))
  points <- sample[rows, , drop = FALSE]
  evaluations <- 0
  budget <- Inf
  over_budget <- structure(class = c("velmora_over_budget", "condition"),
                           list(message = "over budget", call = NULL))
  log_density <- function(p) {
    evaluations <<- evaluations + nrow(p)
    if (evaluations > budget) {
      stop(over_budget)
    }
    density(p)
  }
  reference <- cell_log_mass_adaptive(points, columns, log_density,
                                      sizes = cell_reference_sizes,
                                      tolerance = cell_reference_tolerance)
  report_tick(report_current(), units / 2, "cell rule, reference")
  best <- try_cell_rules(cell_rule_candidates, points, columns, log_density,
                         reference, function(b) budget <<- b,
                         function(e) evaluations <<- e,
                         function() evaluations)
  if (best$error > cell_rule_retry) {
    # Cells the candidates all miss hold more than their lattices can see
    # (columns that follow one another put the mass on a thin ridge across
    # the cell). Larger rules need a reference finer than they are, and one
    # that no row can stop early: a ridge that clips a cell's corner
    # between the points of a rule leaves them all alike, and an adaptive
    # reference stops there as the candidates do. The best so far is
    # measured against it too, so that all compare alike.
    reference <- cell_log_mass(points, columns, log_density,
                               rule = cell_rule(sum(is_cell_column(columns)),
                                                cell_fine_reference_points))
    again <- list(best[c("sizes", "tolerance")])
    best <- try_cell_rules(c(again, cell_rule_larger), points, columns,
                           log_density, reference,
                           function(b) budget <<- b,
                           function(e) evaluations <<- e,
                           function() evaluations)
    best$cost <- NULL
    if (best$error > cell_rule_bound) {
      inform_cell_rule(best)
    }
  }
  best$cost <- NULL
  best
}

# Of the ladders `candidates` (list(first, tolerance) each, or list(sizes,
# tolerance) for other than 1, 3 and 9 times the first), tried smallest
# first at `points` against the `reference` values, the one of fewest
# evaluations whose mean error is within cell_choice_error, or failing that
# the most accurate. The counting of `log_density` goes through the three
# functions: set its budget, set and read its count of evaluations.
try_cell_rules <- function(candidates, points, columns, log_density,
                           reference, set_budget, set_count, count) {
  scored <- is.finite(reference)
  best <- NULL
  good_cost <- Inf
  for (candidate in candidates) {
    sizes <- candidate$sizes
    if (is.null(sizes)) {
      sizes <- candidate$first * c(1L, 3L, 9L)
    }
    if (sizes[1L] * nrow(points) >= good_cost) {
      next
    }
    set_count(0)
    # Once a candidate costs more than a good one, it cannot win.
    set_budget(good_cost)
    value <- tryCatch(
      cell_log_mass_adaptive(points, columns, log_density, sizes = sizes,
                             tolerance = candidate$tolerance),
      velmora_over_budget = function(e) NULL
    )
    set_budget(Inf)
    if (is.null(value)) {
      next
    }
    error <- if (any(scored)) mean(abs(value - reference)[scored]) else 0
    tried <- list(sizes = sizes, tolerance = candidate$tolerance,
                  error = error, rows = nrow(points), cost = count())
    good <- error <= cell_choice_error
    if (good && tried$cost < good_cost) {
      good_cost <- tried$cost
      best <- tried
    } else if (is.infinite(good_cost) &&
               (is.null(best) || error < best$error)) {
      best <- tried
    }
  }
  best
}

# Said once per fit whose largest rule still misses the bound, with the
# rule in the condition's `cell_rule` field.
inform_cell_rule <- function(rule) {
  inform(
    sprintf(paste(
      "The integration over cells misses its bound of %s nats: the best rule",
      "tried (lattices of %s points) is off by %s nats on average at %d fitted",
      "rows, so predict() of rows with discrete or recorded columns is off by",
      "about that much. Columns that follow one another within a few cells",
      "cause this; the step `NA` in `recorded` reads such a column as continuous."
    ), format(cell_rule_bound), paste(rule$sizes, collapse = ", "),
    format(rule$error, digits = 2), as.integer(rule$rows)),
    .class = "velmora_message_cell_rule", .fields = list(cell_rule = rule)
  )
}

# Same contract as cell_log_mass(): the log of (mass of the discrete values x
# density of the continuous ones) at each row of `points`, NA for rows with a
# missing value, -Inf for an infinite discrete value. With a fixed `rule`
# (a user's choice of rule size) the fixed rule is used as before; without,
# the adaptive one. `sizes` are the rule sizes tried in turn (at least
# 1); `tolerance` the estimated error in nats below which a row stops.
cell_log_mass_adaptive <- function(points, columns, log_density, rule = NULL,
                                   sizes = NULL, tolerance = cell_tolerance,
                                   block_points = 2^18) {
  if (!is.null(rule)) {
    return(cell_log_mass(points, columns, log_density, rule = rule,
                         block_points = block_points))
  }
  if (is.null(sizes)) {
    sizes <- cell_level_sizes(sum(is_cell_column(columns)))
  }
  over_cells(points, columns, function(p, width, disc) {
    adaptive_rows(p, width, columns, disc, log_density, sizes, tolerance,
                  block_points)
  })
}

adaptive_rows <- function(points, width, columns, disc, log_density, sizes,
                          tolerance, block_points) {
  n <- nrow(points)
  out <- numeric(n)
  rules <- adaptive_rules(length(disc), sizes)
  active <- seq_len(n)
  # Values of the active rows at the last rule's points, one column per row,
  # for a next rule that holds those points.
  kept <- NULL
  for (level in seq_along(rules)) {
    rule <- rules[[level]]
    size <- nrow(rule$points)
    fresh <- rule$points[rule$new, , drop = FALSE]
    last <- level == length(rules)
    per_block <- max(1L, as.integer(block_points %/% nrow(fresh)))
    done <- logical(length(active))
    values <- if (!last) matrix(0, size, length(active))
    for (start in seq.int(1L, length(active), by = per_block)) {
      at <- start:min(length(active), start + per_block - 1L)
      rows <- active[at]
      ld <- matrix(0, size, length(at))
      ld[rule$new, ] <- cell_values(points[rows, , drop = FALSE],
                                    width[rows, , drop = FALSE], disc, fresh,
                                    log_density)
      if (!all(rule$new)) {
        ld[!rule$new, ] <- kept[, at]
      }
      top <- column_extreme(ld, pmax2)
      mean <- log_mean_exp(ld, 2L, top)
      low <- column_extreme(ld, pmin2)
      # exp(top - mean) - exp(low - mean), the spread relative to the mean;
      # a cell with no mass has nothing to refine.
      spread <- exp(top - mean) - exp(low - mean)
      spread[top == low] <- 0
      out[rows] <- mean
      done[at] <- last | spread / (2 * size) <= tolerance
      if (!last) {
        values[, at] <- ld
      }
    }
    kept <- if (!last) values[, !done, drop = FALSE]
    active <- active[!done]
    if (length(active) == 0L) {
      break
    }
  }
  out + cell_log_volume(columns, disc)
}

# The rules of `sizes` points for k columns, each as list(points, new): where
# every size is three times the one before, the nested rules, so that a
# refined row keeps its evaluations; otherwise each rule on its own.
# They depend on k and the sizes alone, and every predict() of a model with
# cells asks for the same few, so each is built once per session.
adaptive_rules <- function(k, sizes) {
  sizes <- as.integer(sizes)
  key <- paste(c(k, sizes), collapse = " ")
  rules <- rule_memory[[key]]
  if (is.null(rules)) {
    rules <- build_adaptive_rules(k, sizes)
    rule_memory[[key]] <- rules
  }
  rules
}

rule_memory <- new.env(parent = emptyenv())

build_adaptive_rules <- function(k, sizes) {
  m <- length(sizes)
  if (m > 1L && all(sizes[-1L] == 3L * sizes[-m])) {
    return(nested_cell_rules(k, sizes[1L], m))
  }
  lapply(sizes, function(size) {
    list(points = cell_rule(k, size), new = rep(TRUE, size))
  })
}

# Log densities at the rule's points in the cells of `points`, one column per
# row of `points`.
cell_values <- function(points, width, disc, rule, log_density) {
  n_rule <- nrow(rule)
  expanded <- points[rep(seq_len(nrow(points)), each = n_rule), , drop = FALSE]
  for (i in seq_along(disc)) {
    j <- disc[i]
    expanded[, j] <- expanded[, j] +
      rep(width[, i], each = n_rule) * (rule[, i] - 0.5)
  }
  matrix(log_density(expanded), nrow = n_rule)
}

# Model averaging: a fitted model is the equal-weight mixture of one or more
# members, each a set of boosted trees fitted under its own seed to the same
# mapped data. The members share everything else (maps, support, names).

# The per-member parts of a model. Models written before members existed
# hold one member's parts at the top level.
member_fields <- c(
  "trees", "tree_size", "tree_depth", "tree_stage", "improvement",
  "variable_importance"
)

model_members <- function(object) {
  if (!is.null(object$members)) {
    return(object$members)
  }
  list(object[member_fields])
}

# Seeds for the members, drawn from R's generator so that a fit reproduces
# under set.seed(). Each member re-seeds from its own value, so the result
# does not depend on the order or the process in which members run.
draw_seeds <- function(n) {
  sample.int(.Machine$integer.max, n)
}

# Runs `fit_one(task)` for every task and returns the results in order. The
# members are independent, so under a parallel future plan they run on the
# workers. A task that carries a seed has `fit_one` seed the generator
# itself, under the caller's generator kinds, so its fit is the same under
# every plan; the caller's stream is restored afterwards, so it has moved on
# only by the draws of the seeds. A single NULL task fits from the caller's
# stream and moves it on, as one fit always has.
#
# `values` is the size of one fit's data (rows times variables). Below
# option velmora.parallel_fit_values (default 2^15) the fits stay here:
# sending fits to workers costs about a second of set-up, which fits of
# fewer values do not repay (`bench/average.R workers`).
fit_members <- function(tasks, fit_one, values) {
  seeded <- !any(vapply(tasks, is.null, logical(1)))
  if (!seeded) {
    return(lapply(tasks, fit_one))
  }
  kinds <- RNGkind()
  if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    saved <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
    on.exit({
      suppressWarnings(RNGkind(kinds[1L], kinds[2L], kinds[3L]))
      assign(".Random.seed", saved, envir = globalenv())
    })
  }
  small <- values < getOption("velmora.parallel_fit_values", 2^15)
  if (length(tasks) < 2L || small || !use_futures()) {
    return(lapply(tasks, fit_one))
  }
  # future.seed only keeps future from warning about random numbers: each
  # task starts from its own seed once the worker uses the caller's kinds.
  future.apply::future_lapply(tasks, function(task) {
    suppressWarnings(RNGkind(kinds[1L], kinds[2L], kinds[3L]))
    fit_one(task)
  }, future.seed = TRUE, future.packages = "velmora")
}

with_member_seed <- function(seed, code) {
  if (!is.null(seed)) set.seed(seed)
  code
}

# Log of the row means of exp(l), without overflow or underflow: each row is
# shifted by its largest value first.
log_row_mean_exp <- function(l) {
  if (ncol(l) == 1L) {
    return(l[, 1L])
  }
  top <- do.call(pmax, c(lapply(seq_len(ncol(l)), function(k) l[, k]), na.rm = FALSE))
  finite <- is.finite(top)
  out <- top
  if (any(finite)) {
    shifted <- exp(l[finite, , drop = FALSE] - top[finite])
    out[finite] <- top[finite] + log(rowSums(shifted)) - log(ncol(l))
  }
  out
}

# Log density in data units of a block of points (a double matrix in the
# fitted column order): NA for rows with a missing value, -Inf outside the
# support or at an infinite value, else the log of the members' mean
# density.
model_log_density <- function(object, points) {
  out <- rep(NA_real_, nrow(points))
  known <- !rowSums(is.na(points))
  if (!any(known)) {
    return(out)
  }
  z <- apply_base(points[known, , drop = FALSE], object$base)
  log_jac <- log_jacobian(z, object$maps)
  # A rotation turns an infinite coordinate into NaN; the density there is 0
  # all the same.
  log_jac[is.na(log_jac)] <- -Inf
  out[known] <- log_jac
  ok <- log_jac > -Inf
  if (any(ok)) {
    u <- to_unit(z[ok, , drop = FALSE], object$maps)
    trees <- lapply(model_members(object), function(m) m$trees)
    out[which(known)[ok]] <- unit_log_density(trees, u) +
      log_jac[ok] + base_log_det(object$base)
  }
  out
}

# Log of the mean density on the unit cube, at the finite unit-cube points
# `u`, of the fits whose trees are the elements of `trees`.
unit_log_density <- function(trees, u) {
  box <- unit_box(ncol(u))
  l <- vapply(trees, function(t) {
    as.vector(native_log_density(t, u, box)$log_densities)
  }, numeric(nrow(u)))
  log_row_mean_exp(matrix(l, nrow = nrow(u)))
}

# `n` draws in data units as an n x d double matrix, from R's current
# stream: first the member of every draw, then each member's share. With one
# member no random number picks it, so a single model simulates as it always
# did.
model_simulate <- function(object, n) {
  members <- model_members(object)
  box <- unit_box(object$n_vars)
  if (length(members) == 1L) {
    u <- native_simulate(members[[1L]]$trees, n, box)
  } else {
    pick <- sample.int(length(members), n, replace = TRUE)
    u <- matrix(0, n, object$n_vars)
    for (k in seq_along(members)) {
      rows <- which(pick == k)
      if (length(rows) > 0L) {
        u[rows, ] <- native_simulate(members[[k]]$trees, length(rows), box)
      }
    }
  }
  invert_base(from_unit(u, object$maps), object$base)
}

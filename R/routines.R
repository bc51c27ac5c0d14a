# Thin wrappers around the three native routines. Every caller goes through
# these, so argument types are fixed in one place: data and points as double
# matrices, counts as integers, the support as a d x 2 double matrix.

native_fit <- function(u, tuning) {
  storage.mode(u) <- "double"
  .Call(
    `_velmora_do_boosting`,
    u,
    as.double(tuning$split_prob),
    as.double(tuning$lr_decay),
    as.integer(tuning$max_depth),
    as.integer(tuning$n_trees_marginal),
    as.integer(tuning$n_trees_joint),
    as.double(tuning$learning_rate),
    as.integer(tuning$min_obs),
    as.integer(tuning$n_bins),
    as.double(tuning$train_fraction),
    as.double(tuning$improvement_threshold),
    as.integer(tuning$window_size),
    # The fit's own stage lines would go to the console, past
    # suppressMessages(); velmora() reports its stages as messages instead.
    FALSE
  )
}

native_log_density <- function(trees, points, support) {
  if (!is.double(points)) storage.mode(points) <- "double"
  native_model_errors(
    .Call(`_velmora_evaluate_log_density`, trees, points, unname(support))
  )
}

native_simulate <- function(trees, n, support) {
  native_model_errors(
    .Call(`_velmora_simulation`, trees, as.integer(n), unname(support))
  )
}

# The routines see unit-cube points only; the box they are given is the unit
# cube, so they add no volume term of their own.
unit_box <- function(d) {
  cbind(rep(0, d), rep(1, d))
}

# The native reader refuses malformed trees with an error of its own; those
# are the model's fault, and reach the user as such. Errors about the
# points or the support are the caller's and pass unchanged.
native_model_errors <- function(expr) {
  tryCatch(expr, error = function(e) {
    message <- conditionMessage(e)
    if (grepl("`eval_points`|`size_simulation`|`support`", message)) {
      stop(e)
    }
    abort_model(
      "The velmora model is damaged: its trees cannot be read (", message,
      "). Refit the model, or read it from a file you trust."
    )
  })
}

# The one place where the benchmarks reach inside velmora.
#
# Everything else in bench/ goes through exported functions. A script that
# needs an internal asks for it here, by name, at its start:
#   vi <- velmora_internals(c("chunk_bounds", "default_budgets"))
#   vi$chunk_bounds(n, block_rows)
# Each name must be declared in `declared_internals` below, with what it is
# used for, and must still exist in the installed namespace; otherwise the
# script stops at once with a message naming the internal, rather than
# measuring something else or failing an hour into a run.

declared_internals <- c(
  # The three registered native routines: fit.R, post_fit.R and
  # post_fit_ab.R time the native code alone, without the R layer.
  `_velmora_do_boosting` = "native fitting routine (fit.R, post_fit.R, post_fit_ab.R)",
  `_velmora_evaluate_log_density` = "native evaluation routine (post_fit.R)",
  `_velmora_simulation` = "native simulation routine (post_fit.R)",
  # Reading a fitted model.
  model_log_density = "log density of a model at points in its own coordinates (cells.R)",
  default_budgets = "the default attempt budgets for d variables (average.R)",
  # The block loop of predict(), driven by hand (large.R, garbage section).
  chunk_bounds = "first and last row of every block (large.R)",
  predict_chunk = "log density of one block of rows (large.R)",
  take_rows = "rows of new data in the model's coordinates (large.R, cells.R)",
  match_columns = "columns of new data matched to the model's (cells.R)",
  # Integration over the cells of discrete columns (cells.R).
  cell_log_mass = "log mass of the cells of discrete values (cells.R)",
  cell_rule = "points of the integration rule over a cell (cells.R)",
  cell_rule_size = "default number of points of that rule (cells.R)",
  is_discrete_column = "which model columns are discrete (cells.R)",
  cell_log_mass_adaptive = "adaptive integration over cells, counted (recorded_cost.R)"
)

velmora_internals <- function(names) {
  undeclared <- setdiff(names, names(declared_internals))
  if (length(undeclared)) {
    stop("bench/internals.R: declare the internal(s) ",
         paste0("`", undeclared, "`", collapse = ", "),
         " in `declared_internals` before using them", call. = FALSE)
  }
  ns <- tryCatch(asNamespace("velmora"), error = function(e) {
    stop("bench/internals.R: velmora is not installed in the libraries on R_LIBS",
         call. = FALSE)
  })
  missing <- names[!vapply(names, exists, logical(1), envir = ns, inherits = FALSE)]
  if (length(missing)) {
    stop("bench/internals.R: the installed velmora ",
         format(utils::packageVersion("velmora")), " has no internal ",
         paste0("`", missing, "` (", declared_internals[missing], ")", collapse = ", "),
         "; it was renamed or removed, so update the benchmark that uses it",
         call. = FALSE)
  }
  out <- lapply(names, utils::getFromNamespace, ns = "velmora")
  names(out) <- names
  out
}

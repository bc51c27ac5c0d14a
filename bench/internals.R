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
  validate_model = "the whole check of the gate, without its memory of the last model (few_rows.R)",
  model_log_density = "log density of a model at points in its own coordinates (cells.R)",
  model_components = "the components of a model, as the fit measures its rule over them (cells_cost.R)",
  default_budgets = "the default attempt budgets for d variables (average.R)",
  # The block loop of predict(), driven by hand (large.R, garbage section).
  chunk_bounds = "first and last row of every block (large.R)",
  predict_chunk = "log density of one block of rows (large.R)",
  match_columns = "columns of new data matched to the model's (cells.R)",
  # Integration over the cells of discrete columns (cells.R).
  cell_log_mass = "log mass of the cells of discrete values (cells.R)",
  cell_rule = "points of the integration rule over a cell (cells.R)",
  cell_rule_size = "default number of points of that rule (cells.R)",
  is_discrete_column = "which model columns are discrete (cells.R)",
  cell_log_mass_adaptive = "adaptive integration over cells, counted (recorded_cost.R, cells_cost.R)",
  cell_level_sizes = "the adaptive rule sizes for k cell columns in models fitted before fits chose their rule (cells_cost.R)",
  measure_cell_rule = "the fit's measurement of its rule over cells, timed (cells_cost.R)",
  cell_layout = "rows moved to their cell centres (cells_cost.R)",
  is_cell_column = "which model columns are integrated over cells (cells_cost.R)",
  # The bases, measured on their own (mixture.R, mixture-trees.R, table.R).
  fit_mixture_part = "fit of the Gaussian-mixture base part (mixture.R, mixture-trees.R)",
  mixture_forward = "Rosenblatt map of the mixture base (mixture.R, mixture-trees.R)",
  mixture_inverse = "inverse of that map (mixture.R)",
  mixture_group_rows = "rows per variable a categorical combination needs for its own mixture, varied to compare (by_category.R)",
  fit_table_part = "fit of the categorical table part (table.R)",
  fit_tie_parts = "choice and fit of the categories tied to measurements, timed (ties.R)",
  column_info = "how the columns of a table are read, for fit_tie_parts() (ties.R)",
  encode_columns = "a table encoded as the fit sees it, for fit_tie_parts() (ties.R)",
  fit_table_base = "the table part of a fit, switched off to compare (table.R, table_mixed.R)",
  table_cell_index = "index of each row's cell of the table (table.R)",
  table_forward = "the table part's unit intervals (table.R)",
  table_inverse = "codes from unit coordinates (table.R)",
  table_log_mass = "log mass of the table part (table.R)",
  base_label = "the base of a model as print() names it (table.R)",
  # Recorded columns, treated by hand before they were part of the fit
  # (recorded.R).
  recorded_columns = "the treatment of each recorded column (recorded.R)",
  spread_recorded = "spreading recorded values over their cells (recorded.R)",
  snap_recorded = "snapping draws back onto the grid (recorded.R)",
  # Draws of missing values, with the effective sample size of resampling.
  holes_draw = "conditional draws of missing values, with their effective sample sizes (holes.R)",
  take_rows = "rows of new data in the model's coordinates (large.R, cells.R, holes.R)"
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

# Runs `code` with the internal `name` replaced by `value`, then puts the
# original back, however `code` ends: the one way a benchmark switches a
# piece of the fit off to compare with and without it.
with_internal_replaced <- function(name, value, code) {
  original <- velmora_internals(name)[[name]]
  utils::assignInNamespace(name, value, "velmora")
  on.exit(utils::assignInNamespace(name, original, "velmora"), add = TRUE)
  code
}

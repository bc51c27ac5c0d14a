# The layers between the data and the unit cube the trees see.
#
# A component of a model is a pipeline: its `base` layers in order, then the
# column maps (layer_maps.R), then the trees. Its log density is the trees'
# term plus the log-Jacobians of the layers; its draws run the inverses in
# reverse order. A stored layer is plain data, a list whose `type` string
# selects its functions in `layer_types`, a fixed list in the namespace:
# nothing stored is ever called.
#
# Every layer type is one list of these entries:
#   fit(x, columns, context)   the part fitted to the rows of `x` (data
#                              units, values spread in their cells) on the
#                              columns at positions `columns`; `context`
#                              carries what the caller fitted already;
#   forward(x, part)           list(z, log_det): all columns of `x`, the
#                              part's replaced by its coordinates, and the
#                              log |det dz/dx| (one number, or one per row);
#   inverse(z, part)           the columns back in data units;
#   coord_names(names, part)   the coordinate names the trees see;
#   unit_columns(part)         the coordinates the part leaves in [0, 1]
#                              (their support there, and the affine map of
#                              [0, 1] after it);
#   importance(imp, part)      importance of the coordinates carried back
#                              to the columns, the total kept;
#   validate(part, ctx)        NULL, or a sentence naming what is wrong with
#                              the part's fields or with them against the
#                              columns; `ctx` holds `n_vars`, `coded` (TRUE
#                              for factor, character and logical columns)
#                              and `n_levels` (their level counts, NA else);
#   describe(part, var_names)  one line for print(), `var_names` the
#                              names of the data's columns;
#   base_choice                TRUE for a layer `base =` offers;
#   choice                     for a base choice that "auto" refits on its
#                              folds: setup(x, columns, by) once on all rows,
#                              fold(state, x, rows, columns, by) the context
#                              of a fold's fit, final(state) that of the
#                              final fit;
#   small_table(x, columns, by) optional, for the one base choice "auto"
#                              takes on a table too small to score bases
#                              on: the context of its final fit;
#   margins                    how the layer marginalises and conditions:
#                              "analytic" (closed form, through its
#                              parameters), "exact" (sums over its cells),
#                              "given a measurement" (its columns given one
#                              other column, exactly, but no margin of its
#                              own) or "per column" (each column on its
#                              own);
#   marginal(part, keep)       the part over the columns `keep` alone (its
#                              own column positions), integrating out the
#                              others; stops with velmora_error_unsupported
#                              where not yet written;
#   condition(part, given)     the part given the values of some columns:
#                              `given` a named list of column position to
#                              value; same stop where not yet written;
#   gaussians(part)            optional, for a layer made of Gaussians: its
#                              list(weights, means (one row each), covs) over
#                              its own columns, which the proposals for
#                              missing values extend to the other columns;
#   label(part, var_names)     optional, for a layer that renames its
#                              coordinates: list(labels, note), the labels
#                              of its coordinates in terms of the variables
#                              and one line on how to read them, for the
#                              residual and improvement views.
# The column maps follow the same protocol column by column (`map_types`).
#
# Adding a layer type is one file holding its functions and its entry, and
# one line below.
layer_types <- list(
  whiten = layer_whiten,
  mixture = layer_mixture,
  table = layer_table,
  tie = layer_tie
)

# The bases `base =` offers, the first being the plain one the others must
# beat, and the arguments it accepts.
base_kinds <- c("none", names(layer_types)[vapply(
  layer_types, function(t) isTRUE(t$base_choice), logical(1)
)])
base_choices <- c("auto", base_kinds)

# The base "auto" takes below `base_min_rows` rows: the first layer type
# with a `small_table` entry.
small_table_kind <- names(layer_types)[vapply(
  layer_types, function(t) is.function(t$small_table), logical(1)
)][1L]

# The marginal or conditional form a layer has not written yet.
layer_margin_pending <- function(type) {
  stop(structure(
    class = c("velmora_error_unsupported", "velmora_error", "error", "condition"),
    list(message = paste0(
      "Marginal and conditional densities through a ", type,
      " layer are not available yet."
    ), call = NULL)
  ))
}

# ---- walkers over a list of parts -------------------------------------------

# Data units to the coordinates before the column maps: list(z, log_det).
# Columns no part touches pass through.
layers_forward <- function(x, layers) {
  log_det <- 0
  for (i in seq_along(layers)) {
    part <- layers[[i]]
    step <- layer_types[[part$type]]$forward(x, part)
    x <- step$z
    log_det <- log_det + step$log_det
  }
  list(z = x, log_det = log_det)
}

layers_inverse <- function(z, layers) {
  for (i in rev(seq_along(layers))) {
    part <- layers[[i]]
    z <- layer_types[[part$type]]$inverse(z, part)
  }
  z
}

layers_coord_names <- function(var_names, layers) {
  for (part in layers) {
    var_names <- layer_types[[part$type]]$coord_names(var_names, part)
  }
  var_names
}

layers_importance <- function(importance, layers) {
  for (i in rev(seq_along(layers))) {
    part <- layers[[i]]
    importance <- layer_types[[part$type]]$importance(importance, part)
  }
  importance
}

# Positions of the coordinates the layers leave in [0, 1].
layers_unit_columns <- function(layers) {
  cols <- integer()
  for (part in layers) {
    cols <- c(cols, layer_types[[part$type]]$unit_columns(part))
  }
  sort(unique(as.integer(cols)))
}

# The support the column maps are fitted to: that of the data, with the
# coordinates the layers leave in [0, 1] bounded there.
layers_support <- function(support, layers) {
  unit <- layers_unit_columns(layers)
  support[unit, 1L] <- 0
  support[unit, 2L] <- 1
  support
}

# One line per part, for print().
layers_describe <- function(layers, var_names) {
  vapply(layers, function(part) layer_types[[part$type]]$describe(part, var_names), "")
}

# "none", or the types of the parts, for print() and summary().
base_label <- function(layers) {
  if (length(layers) == 0L) {
    return("none")
  }
  paste(vapply(layers, function(part) part$type, character(1)), collapse = " + ")
}

# NULL, or the first sentence naming what is wrong with a list of parts of a
# checked-plain model, prefixed by where it is.
layers_validate <- function(layers, ctx, where) {
  if (!is.list(layers) || (length(layers) > 0L && !is.null(names(layers)))) {
    return(paste0("`", where, "` must be an unnamed list of layers"))
  }
  for (i in seq_along(layers)) {
    part <- layers[[i]]
    type <- if (is.list(part)) part$type
    at <- sprintf("`%s[[%d]]`", where, i)
    if (!is_plain_string(type) || is.null(layer_types[[type]])) {
      return(paste0(
        at, " must be a layer of a known type: ",
        paste0("\"", names(layer_types), "\"", collapse = ", ")
      ))
    }
    why <- layer_types[[type]]$validate(part, ctx)
    if (!is.null(why)) {
      return(paste0(at, " (", type, "): ", why))
    }
  }
  # Two parts mapping one column would map it twice.
  cols <- unlist(lapply(layers, function(part) part$columns))
  if (anyDuplicated(cols)) {
    return(paste0("`", where, "` maps column ", cols[anyDuplicated(cols)], " twice"))
  }
  NULL
}

# The parts of base `kind` ("none" or a base choice) on the columns
# `columns` fitted to `x`, then the `table` part when not NULL. The `ties`
# parts come first: they read their measurement in data units.
layers_fit <- function(x, kind, columns, context = list(), table = NULL,
                       ties = list()) {
  layers <- if (kind == "none") {
    list()
  } else {
    list(layer_types[[kind]]$fit(x, columns, context))
  }
  if (!is.null(table)) layers <- c(layers, list(table))
  c(ties, layers)
}

check_base_choice <- function(base) {
  if (identical(base, base_choices)) {
    return(base_choices[1L])
  }
  if (!is.character(base) || length(base) != 1L || is.na(base) ||
    !base %in% base_choices) {
    abort(
      "`base` must be one of ", paste0("\"", base_choices, "\"", collapse = ", "),
      ", not ", describe_value(base), "."
    )
  }
  base
}

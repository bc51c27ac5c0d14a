# The stored form of a fitted model: its constructor and the upgrade of
# older formats. The gate every method passes it through is in schema.R.
#
# A model is data: a plain list of numbers, strings, levels and lists of
# them. Nothing stored is ever called, evaluated or dispatched on, so that a
# model file from anywhere is safe to read.
#
# Formats: 1 is the release 0.1.0 model (no `format_version`, no `maps`, a
# finite support box mapped affinely); 2 adds per-variable maps and infinite
# bounds; 3 keeps the trees of one or more fits in `members` and may hold a
# whitening base; 4 records the writing `velmora_version`, keeps the base as
# a list of parts, the call as one string, the improvement records as plain
# lists, names how predict() integrates over cells (`cell_integration`, and
# `cell_rule`, the rule a fit chose, NULL before fits chose one) and
# drops the count of members (it is the length of `members`); it may hold
# a `blend`, the second component of a weighted blend of two bases; 5 keeps
# every component alike in `components` (components.R), each with its
# weight, and no longer the first one's fields at the top level.

format_version <- 5L

# The tuning values a model keeps: those the fitting routine takes, but
# `verbose`.
tuning_fields <- c(
  "split_prob", "lr_decay", "max_depth", "n_trees_marginal", "n_trees_joint",
  "learning_rate", "min_obs", "n_bins", "train_fraction",
  "improvement_threshold", "window_size"
)

# The call as one line of text: a model keeps what the user typed, not a
# call that could be run. Data passed inline would make it long, so it is
# cut.
call_string <- function(call) {
  text <- paste(deparse(call, width.cutoff = 500L, nlines = 5L), collapse = " ")
  if (nchar(text) > 1000L) paste0(substr(text, 1L, 997L), "...") else text
}

# The model built from what the stages of velmora() returned: the columns
# `read` (read_columns(), check_rows()), the fitted `components`
# (fit_members()), the base `choice`, the `tuning`, the `cell_rule`
# (measure_cell_rule()), the matched `call` and the `data_class` of the
# table. Every field is set here, in the order of the stored layout.
new_velmora <- function(read, components, choice, tuning, cell_rule, call,
                        data_class, subsample = NULL) {
  x <- read$x
  vars <- colnames(x)
  importance <- Reduce(`+`, lapply(components, function(k) {
    k$weight * member_importance(k$members, k$base, vars)
  }))
  # The components are filled in by components_to_stored().
  model <- structure(
    list(
      format_version = format_version,
      velmora_version = package_version_string(),
      components = NULL,
      base_choice = choice,
      support = components[[1L]]$support,
      columns = read$columns,
      var_names = vars,
      named = read$named,
      data_frame = read$data_frame,
      tuning = tuning[tuning_fields],
      n_obs = nrow(x),
      n_vars = ncol(x),
      variable_importance = importance,
      sample = model_sample(x),
      cell_integration = "adaptive",
      cell_rule = cell_rule,
      atom_weights = NULL,
      constants = read$constants,
      call = call_string(call),
      training_rows = keep_training_rows(x),
      data_class = as.character(data_class)
    ),
    class = "velmora"
  )
  # Only a fit on part of its rows has the field, so that a fit on all of
  # them is the model it always was.
  if (!is.null(subsample)) model$subsample <- subsample
  components_to_stored(model, components)
}

# The subsample of the rows `x` kept for plots: at most 2,000, evenly
# spaced, as a double matrix.
model_sample <- function(x) {
  keep <- unique(round(seq(1, nrow(x), length.out = min(nrow(x), 2000L))))
  sample <- x[keep, , drop = FALSE]
  storage.mode(sample) <- "double"
  sample
}

# The stored form of the native fits of one component, their coordinates
# named `coords`.
model_members <- function(fits, coords) {
  lapply(fits, function(fit) {
    importance <- as.vector(fit$variable_importance)
    names(importance) <- coords
    improvement <- NULL
    if (!is.null(fit$improvement_curve)) {
      improvement <- list(
        stage = as.integer(fit$improvement_stage),
        improvement = as.double(fit$improvement_curve),
        accepted = as.logical(fit$improvement_accepted)
      )
    }
    list(
      trees = fit$tree_list,
      tree_size = fit$tree_size_store,
      tree_depth = fit$max_depth_store,
      tree_stage = fit$tree_stage,
      improvement = improvement,
      variable_importance = importance
    )
  })
}

# The importance of each variable (named `vars`) in the members of one
# component: the mean over the members, shared out through the base.
member_importance <- function(members, base, vars) {
  d <- length(vars)
  importance <- rowMeans(matrix(
    vapply(members, function(m) m$variable_importance, numeric(d)),
    nrow = d
  ))
  importance <- layers_importance(importance, base)
  names(importance) <- vars
  importance
}

# ---- upgrade ------------------------------------------------------------------

# Per-member fields that formats 1 and 2 hold at the top level.
member_fields <- c(
  "trees", "tree_size", "tree_depth", "tree_stage", "improvement",
  "variable_importance"
)

# An older model in the current format. Values that cannot be upgraded are
# left for the checks that follow to refuse. It runs on a model the gate
# found to be plain data, so reading a field runs nothing.
upgrade_model <- function(model, version, what) {
  if (version < 4L) {
    model <- upgrade_to_4(model, version, what)
  }
  upgrade_to_5(model, what)
}

# Formats 1 to 3 in format 4, in one pass.
upgrade_to_4 <- function(model, version, what) {
  if (version == 1L) {
    support <- model$support
    d <- model$n_vars
    if (!is_plain_number(d) || !is.double(support) || is.object(support) ||
        !is.matrix(support) || nrow(support) != d || ncol(support) != 2L ||
        any(!is.finite(support))) {
      abort_model(what, " is damaged: a format 1 model has a finite support.")
    }
    model$maps <- lapply(seq_len(d), function(j) {
      list(type = "affine", lower = support[j, 1L], upper = support[j, 2L])
    })
  }
  if (version <= 2L) {
    model$members <- list(model[member_fields])
    model[setdiff(member_fields, "variable_importance")] <- NULL
  }
  # Format 3 and older.
  model$n_models <- NULL
  # Older models integrated over cells with a fixed rule; they keep it, so
  # that they give the values they gave.
  model$cell_integration <- "fixed"
  model$velmora_version <- if (version == 1L) "0.1.0" else NA_character_
  if (is.null(model$base)) {
    model$base <- list()
  } else if (is.list(model$base) && is_plain_string(model$base$type)) {
    # Format 3 held its one layer itself, not in a list.
    model$base <- list(model$base)
  }
  if (is.null(model$coord_names)) model$coord_names <- model$var_names
  if (is.null(model$columns) && is.character(model$var_names)) {
    continuous <- list(
      type = "double", levels = NULL, discrete = FALSE,
      step = NA_real_, origin = NA_real_
    )
    model$columns <- rep(list(continuous), length(model$var_names))
    names(model$columns) <- model$var_names
  }
  # Columns were continuous or discrete before they had kinds.
  if (is.list(model$columns) && !is.object(model$columns)) {
    model$columns[] <- lapply(model$columns, complete_column)
  }
  # Deparsing reads a call without evaluating it.
  if (is.call(model$call) || is.name(model$call)) {
    model$call <- call_string(model$call)
  }
  if (is.list(model$members) && !is.object(model$members)) {
    model$members <- lapply(model$members, function(m) {
      if (is.list(m) && identical(oldClass(m$improvement), "data.frame")) {
        m$improvement <- unclass(m$improvement)
        attr(m$improvement, "row.names") <- NULL
      }
      m
    })
  }
  if (is.integer(model$sample) && is.matrix(model$sample)) {
    storage.mode(model$sample) <- "double"
  }
  # Blends came with format 4; no older model holds one.
  model["blend"] <- list(NULL)
  model
}

# The fields of format 4 that its components are stored in.
format4_component_fields <- c("base", "maps", "coord_names", "members",
                              "residuals", "blend")
format4_blend_fields <- c("weight", "base", "maps", "coord_names", "members")

# Format 4 in format 5: the first component's fields at the top level and
# a second one in `blend`, whose weight the first's is the rest of, become
# the list `components`. Format 4 keeps no residual coordinates of the
# second component.
upgrade_to_5 <- function(model, what) {
  # Exact names: `$base` would find `base_choice` where `base` is missing.
  field <- function(name) .subset2(model, name, exact = TRUE)
  first <- list(
    weight = 1, base = field("base"), maps = field("maps"),
    coord_names = field("coord_names"), members = field("members"),
    residuals = field("residuals")
  )
  components <- list(first)
  blend <- field("blend")
  if (!is.null(blend)) {
    w <- if (is.list(blend)) blend$weight
    if (!is.list(blend) || !identical(names(blend), format4_blend_fields) ||
        !is_plain_number(w) || is.na(w) || w < 0 || w > 1) {
      abort_model(
        what, " is damaged: `blend` must be NULL or the second component ",
        "of a blend: its `weight` in [0, 1], `base`, `maps`, `coord_names` ",
        "and `members`."
      )
    }
    components[[1L]]$weight <- 1 - w
    components[[2L]] <- c(blend, list(residuals = NULL))
  }
  model[format4_component_fields] <- NULL
  model <- components_to_stored(model, components)
  model$format_version <- format_version
  lead <- c("format_version", "velmora_version", "components")
  model[c(lead, setdiff(names(model), lead))]
}

package_version_string <- function() {
  unname(getNamespaceVersion("velmora"))
}

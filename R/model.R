# The stored form of a fitted model: its constructor, the one check every
# method passes it through, and the upgrade of older formats.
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
# a `blend`, the second component of a weighted blend of two bases.

format_version <- 4L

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

# The model of the fitted components `components`: each a list of its
# `weight`, its `prepared` data (base parts, support and maps) and the native
# `fits` of its members.
new_velmora <- function(x, components, choice, columns, tuning, named,
                        data_frame, call) {
  vars <- colnames(x)
  support <- components[[1L]]$prepared$support
  components <- lapply(components, function(k) {
    coords <- base_coord_names(vars, k$prepared$base)
    residuals <- t(k$fits[[1L]]$residuals_boosting)
    colnames(residuals) <- coords
    list(weight = k$weight, base = k$prepared$base, maps = k$prepared$maps,
         coord_names = coords, members = model_members(k$fits, coords),
         residuals = residuals)
  })
  importance <- Reduce(`+`, lapply(components, function(k) {
    k$weight * member_importance(k$members, k$base, vars)
  }))
  keep <- unique(round(seq(1, nrow(x), length.out = min(nrow(x), 2000L))))
  sample <- x[keep, , drop = FALSE]
  storage.mode(sample) <- "double"

  # The fields of a component are filled in by components_to_stored().
  model <- structure(
    list(
      format_version = format_version,
      velmora_version = package_version_string(),
      members = NULL,
      base = NULL,
      base_choice = choice,
      support = support,
      maps = NULL,
      columns = columns,
      var_names = vars,
      coord_names = NULL,
      named = named,
      data_frame = data_frame,
      tuning = tuning[tuning_fields],
      n_obs = nrow(x),
      n_vars = ncol(x),
      variable_importance = importance,
      residuals = NULL,
      sample = sample,
      cell_integration = "adaptive",
      cell_rule = NULL,
      constants = NULL,
      blend = NULL,
      call = call_string(call)
    ),
    class = "velmora"
  )
  components_to_stored(model, components)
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
  importance <- base_importance(importance, base)
  names(importance) <- vars
  importance
}

# The only way into a model. Returns it in the current format, every field
# checked for type and shape, so that readers never test for a missing or
# odd field. `arg` names the argument when it is no model at all.
check_model <- function(object, arg = "object") {
  # inherits() and unclass() read the class attribute without dispatching.
  if (typeof(object) != "list" || !inherits(object, "velmora")) {
    abort_model("`", arg, "` must be a fitted velmora model.")
  }
  # The same model gives the same message from every method.
  what <- "The velmora model"
  model <- unclass(object)
  version <- model[["format_version"]]
  if (is.null(version)) {
    version <- 1L
  } else if (!is_plain_number(version) ||
             !(version %in% seq_len(format_version))) {
    abort_model(
      what, " has format version ",
      if (is_plain_number(version)) format(version) else "<not a number>",
      ", which this version of velmora (", package_version_string(),
      ") cannot read: it reads format versions 1 to ", format_version,
      ". Update velmora or refit the model."
    )
  }
  if (version < format_version) {
    model <- upgrade_model(model, version, what)
  }
  check_plain(model, what)
  check_fields(model, what)
  structure(model, class = "velmora")
}

# ---- plain data ---------------------------------------------------------------

# Refuses anything that is not plain data, wherever it sits, with one
# message naming the field. typeof(), is.object() and attributes() look at a
# value without calling, evaluating or dispatching on it.
check_plain <- function(model, what) {
  # Trees are most of a model, and this runs before every use: trees of the
  # shape the fit writes are checked in one pass per fit and left out of the
  # walk; any other shape is walked like the rest.
  model$members <- drop_plain_trees(model$members)
  blend <- model$blend
  if (typeof(blend) == "list" && !is.object(blend)) {
    model$blend$members <- drop_plain_trees(blend$members)
  }
  bad <- unplain_path(model)
  if (!is.null(bad)) {
    abort_model(
      what, " holds something other than plain data in field `",
      format_path(bad), "`: a velmora model holds only numbers, strings, ",
      "levels and lists of them, never functions, calls, formulas or classed ",
      "objects. Refit the model, or read it from a file you trust."
    )
  }
  invisible(model)
}

# `members` with the trees of every member that holds plain trees taken out.
drop_plain_trees <- function(members) {
  if (typeof(members) == "list" && !is.object(members)) {
    for (k in seq_along(members)) {
      m <- members[[k]]
      if (typeof(m) == "list" && !is.object(m) && plain_trees(m[["trees"]])) {
        members[[k]]["trees"] <- list(NULL)
      }
    }
  }
  members
}

plain_types <- c(
  "NULL" = TRUE, logical = TRUE, integer = TRUE, double = TRUE,
  character = TRUE, list = TRUE
)
plain_attributes <- c("names", "dim", "dimnames")

# TRUE when `trees` is a plain list of trees as the fit writes them: each a
# list of three plain numeric vectors and nothing else. Only primitives are
# applied to the elements, all trees of a fit at once; lengths() and
# is.numeric() run only once no element is classed, so nothing dispatches.
plain_trees <- function(trees) {
  flag <- function(x, f) vapply(x, f, logical(1), USE.NAMES = FALSE)
  if (typeof(trees) != "list" || is.object(trees) || !is.null(attributes(trees)) ||
      any(flag(trees, is.object)) || !all(flag(trees, is.list)) ||
      !all(lengths(trees) == 3L)) {
    return(FALSE)
  }
  attrs <- lapply(trees, attributes)
  if (!all(lengths(attrs) == 1L) ||
      !all(vapply(attrs, names, character(1), USE.NAMES = FALSE) == "names")) {
    return(FALSE)
  }
  leaves <- unlist(trees, recursive = FALSE, use.names = FALSE)
  !any(flag(leaves, is.object)) && all(flag(leaves, is.numeric)) &&
    all(flag(lapply(leaves, attributes), is.null))
}

# NULL when `x` is plain data, else the path to the first value that is not,
# as the names (or "[[i]]" positions) leading to it. The path is built only
# on the way out of a failure, so a plain model costs no string work: this
# runs before every use of a model.
unplain_path <- function(x) {
  if (is.object(x) || is.na(plain_types[typeof(x)])) {
    return(character())
  }
  a <- attributes(x)
  if (!is.null(a)) {
    keys <- names(a)
    extra <- keys[!(keys %in% plain_attributes)]
    if (length(extra) > 0L) {
      return(paste0(" (attribute ", extra[1L], ")"))
    }
    if (!is.null(a$dimnames)) {
      bad <- unplain_path(a$dimnames)
      if (!is.null(bad)) return(c(" (dimnames)", bad))
    }
  }
  if (is.list(x)) {
    for (i in seq_along(x)) {
      bad <- unplain_path(.subset2(x, i))
      if (!is.null(bad)) {
        key <- names(x)[i]
        return(c(if (is.null(key) || is.na(key) || !nzchar(key)) {
          paste0("[[", i, "]]")
        } else {
          paste0("$", key)
        }, bad))
      }
    }
  }
  NULL
}

format_path <- function(path) {
  text <- paste(path, collapse = "")
  if (!nzchar(text)) "<the model itself>" else sub("^\\$", "", text)
}

# ---- upgrade ------------------------------------------------------------------

# Per-member fields that formats 1 and 2 hold at the top level.
member_fields <- c(
  "trees", "tree_size", "tree_depth", "tree_stage", "improvement",
  "variable_importance"
)

# An older model in the current format, in one pass. Values that cannot be
# upgraded are left for the checks that follow to refuse.
upgrade_model <- function(model, version, what) {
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
  } else if (is.list(model$base) && !is.object(model$base) &&
             identical(model$base$type, "whiten")) {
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
  model$format_version <- format_version
  first <- c("format_version", "velmora_version", "members", "base")
  model[c(first, setdiff(names(model), first))]
}

# ---- fields -------------------------------------------------------------------

check_fields <- function(model, what) {
  damaged <- function(...) abort_model(what, " is damaged: ", ...)
  d <- model$n_vars
  if (!is_plain_number(d) || is.na(d) || d < 1 || d != round(d)) {
    damaged("`n_vars` must be a positive whole number.")
  }
  n <- model$n_obs
  if (!is_plain_number(n) || is.na(n) || n < 1 || n != round(n)) {
    damaged("`n_obs` must be a positive whole number.")
  }
  if (!(is.character(model$velmora_version) &&
        length(model$velmora_version) == 1L)) {
    damaged("`velmora_version` must be one string.")
  }
  if (!(is_plain_string(model$cell_integration) &&
        model$cell_integration %in% cell_integrations)) {
    damaged("`cell_integration` must be \"fixed\" or \"adaptive\".")
  }
  if (!is_plain_string(model$call)) {
    damaged("`call` must be one string.")
  }
  for (field in c("named", "data_frame")) {
    if (!is_flag(model[[field]])) damaged("`", field, "` must be TRUE or FALSE.")
  }
  for (field in c("var_names", "coord_names")) {
    v <- model[[field]]
    if (!is.character(v) || length(v) != d || anyNA(v)) {
      damaged("`", field, "` must hold ", d, " names.")
    }
  }
  support <- model$support
  if (!is.numeric(support) || !is.matrix(support) ||
      !identical(dim(support), c(as.integer(d), 2L)) || anyNA(support) ||
      any(!(support[, 2L] > support[, 1L]))) {
    damaged(
      "`support` must be a ", d, " x 2 numeric matrix ",
      "with each lower bound below its upper bound."
    )
  }
  check_maps(model$maps, d, what)
  if (!valid_columns(model$columns, model$var_names)) {
    damaged(
      "`columns` must describe each variable with plain ",
      "values (type, levels, discrete, step, origin, kind, atoms, tz, units)."
    )
  }
  if (!valid_cell_rule(model$cell_rule)) {
    damaged(
      "`cell_rule` must be NULL or hold the increasing whole `sizes` (1 to ",
      "4,096 points), the positive `tolerance`, and the measured `error` ",
      "and `rows` of the rule over cells."
    )
  }
  if (!valid_constants(model$constants, d)) {
    damaged(
      "`constants` must be NULL or describe each constant column, with its ",
      "`position` among the columns."
    )
  }
  tuning <- model$tuning
  if (!is.list(tuning) || !all(tuning_fields %in% names(tuning)) ||
      !all(vapply(tuning[tuning_fields], function(v) {
        is_plain_number(v) && !is.na(v)
      }, logical(1)))) {
    damaged("`tuning` must hold the numbers ", paste0("`", tuning_fields, "`", collapse = ", "), ".")
  }
  if (!is_numbers(model$variable_importance, d)) {
    damaged("`variable_importance` must hold ", d, " numbers.")
  }
  # A model saved without its training rows has neither.
  for (field in c("residuals", "sample")) {
    m <- model[[field]]
    if (!is.null(m) && (!is.double(m) || !is.matrix(m) || ncol(m) != d)) {
      damaged("`", field, "` must be a double matrix of ", d, " columns.")
    }
  }
  check_members(model$members, d, what)
  check_base(model$base, d, what)
  check_base_choice_field(model$base_choice, what)
  check_blend(model$blend, d, what)
  invisible(model)
}

blend_fields <- c("weight", "base", "maps", "coord_names", "members")

# The second component of a blend: its weight, base, maps, coordinate names
# and fits, checked as those of the first are.
check_blend <- function(blend, d, what) {
  if (is.null(blend)) {
    return(invisible(NULL))
  }
  w <- if (is.list(blend)) blend$weight
  if (!is.list(blend) || !identical(names(blend), blend_fields) ||
      !is_plain_number(w) || is.na(w) || w < 0 || w > 1) {
    abort_model(
      what, " is damaged: `blend` must be NULL or the second component of a ",
      "blend: its `weight` in [0, 1], `base`, `maps`, `coord_names` and `members`."
    )
  }
  v <- blend$coord_names
  if (!is.character(v) || length(v) != d || anyNA(v)) {
    abort_model(what, " is damaged: `blend$coord_names` must hold ", d, " names.")
  }
  check_maps(blend$maps, d, what, "blend ")
  check_members(blend$members, d, what, "blend ")
  check_base(blend$base, d, what, "blend ")
  invisible(blend)
}

# `where` is "" for the first component and "blend " for the second.
check_members <- function(members, d, what, where = "") {
  if (!is.list(members) || length(members) < 1L) {
    abort_model(what, " is damaged: `", if (nzchar(where)) "blend$",
                "members` must be a list of one or more fits.")
  }
  for (k in seq_along(members)) {
    m <- members[[k]]
    bad <- function(...) {
      abort_model(what, " is damaged: ", where, "member ", k, " ", ...)
    }
    if (!is.list(m) || !is.list(m$trees)) {
      bad("must be a list holding a list `trees`.")
    }
    n_trees <- length(m$trees)
    if (!trees_shaped(m$trees)) {
      tree_ok <- vapply(m$trees, function(t) {
        is.list(t) && identical(names(t), tree_fields) && is.numeric(t$d) &&
          is.numeric(t$l) && is.numeric(t$theta) && length(t$d) >= 1L &&
          length(t$l) == length(t$d) && length(t$theta) == length(t$d)
      }, logical(1))
      bad("has tree ", which(!tree_ok)[1L], " that is not a list of numbers `d`, `l`, `theta` of one length.")
    }
    for (field in c("tree_size", "tree_depth", "tree_stage")) {
      if (!is_numbers(m[[field]], n_trees)) {
        bad("must hold `", field, "` with one number per tree.")
      }
    }
    if (any(m$tree_stage < 0 | m$tree_stage > d)) {
      bad("has a `tree_stage` outside 0 to ", d, ".")
    }
    if (!is_numbers(m$variable_importance, d)) {
      bad("must hold `variable_importance` with ", d, " numbers.")
    }
    imp <- m$improvement
    if (!is.null(imp)) {
      k_imp <- length(imp$stage)
      ok <- is.list(imp) && is_numbers(imp$stage, k_imp) &&
        is_numbers(imp$improvement, k_imp) &&
        is.logical(imp$accepted) && length(imp$accepted) == k_imp &&
        !anyNA(imp$accepted)
      if (!ok) {
        bad("must hold `improvement` as NULL or vectors `stage`, `improvement` and `accepted` of one length.")
      }
    }
  }
  invisible(members)
}

# The vectors of a tree node by node: split dimension, split point and the
# node's parameter, as the native routines write and read them.
tree_fields <- c("d", "l", "theta")

# TRUE when every tree of plain `trees` holds `d`, `l` and `theta`, numeric,
# of one positive length: all trees at once, as this runs before every use.
trees_shaped <- function(trees) {
  n <- length(trees)
  if (!all(vapply(trees, is.list, logical(1), USE.NAMES = FALSE))) {
    return(FALSE)
  }
  keys <- unlist(lapply(trees, names), use.names = FALSE)
  if (length(keys) != 3L * n || !all(keys == tree_fields)) {
    return(FALSE)
  }
  leaves <- unlist(trees, recursive = FALSE, use.names = FALSE)
  if (!all(vapply(leaves, is.numeric, logical(1), USE.NAMES = FALSE))) {
    return(FALSE)
  }
  len <- matrix(lengths(leaves), nrow = 3L)
  all(len[1L, ] >= 1L) && all(len[2L, ] == len[1L, ]) && all(len[3L, ] == len[1L, ])
}

# The base is a list of parts; each type has its checker here.
check_base <- function(base, d, what, where = "") {
  if (!is.list(base) || (length(base) > 0L && !is.null(names(base)))) {
    abort_model(what, " is damaged: `", if (nzchar(where)) "blend$",
                "base` must be a list of parts.")
  }
  for (i in seq_along(base)) {
    check_base_part(base[[i]], d, paste0(what, " is damaged: ", where, "base part ", i))
  }
  invisible(base)
}

check_base_part <- function(part, d, where) {
  type <- if (is.list(part)) part$type
  ok <- is_plain_string(type) && switch(type,
    whiten = {
      k <- length(part$columns)
      k >= 1L && is_numbers(part$columns, k) &&
        all(part$columns %in% seq_len(d)) && !anyDuplicated(part$columns) &&
        is_numbers(part$centre, k) && is_numbers(part$scale, k) &&
        all(part$scale > 0) && is.matrix(part$rotation) &&
        is_numbers(part$rotation, k * k) &&
        identical(dim(part$rotation), c(k, k))
    },
    table = {
      table_ok <- check_table_part(part, part$n_levels)
      if (!isTRUE(table_ok)) {
        abort_model(where, " (table) is not valid: ", table_ok, ".")
      }
      all(part$columns %in% seq_len(d))
    },
    mixture = {
      why <- check_mixture_part(part, d)
      if (!isTRUE(why)) abort_model(where, ": ", why, ".")
      TRUE
    },
    FALSE
  )
  if (!isTRUE(ok)) {
    abort_model(
      where, " must be a known part of plain numbers; a whitening part has ",
      "`columns`, `centre`, `rotation` and `scale`; a table part `columns`, ",
      "`n_levels`, `first` and its probabilities; a mixture part `columns`, ",
      "`weights`, `means` and `chol`."
    )
  }
  invisible(part)
}

check_base_choice_field <- function(choice, what) {
  if (is.null(choice)) {
    return(invisible(NULL))
  }
  # Models before the mixture base scored two bases; a choice skipped on
  # too few rows scores none (NA) and says why in `reason`.
  held <- if (is.list(choice)) choice$held_out
  ok <- is.list(choice) && !is.object(choice) &&
    is_plain_string(choice$chosen) &&
    choice$chosen %in% c("none", "whiten", "mixture") &&
    is.double(held) && !is.object(held) &&
    !any(is.infinite(held) & held > 0) &&
    (identical(names(held), c("none", "whiten")) ||
       identical(names(held), c("none", "whiten", "mixture"))) &&
    is_plain_number(choice$gain_se) && is_plain_number(choice$n_scored) &&
    (is.null(choice$reason) || is_plain_string(choice$reason)) &&
    valid_blend_record(choice$blend)
  if (!isTRUE(ok)) {
    abort_model(
      what, " is damaged: `base_choice` must be NULL or the `chosen` base, ",
      "the `held_out` scores of the bases, `gain_se`, `n_scored` and the ",
      "`blend` weighed."
    )
  }
  invisible(choice)
}

# The best blend that "auto" weighed (NULL in models without one): two
# distinct bases, the weight of the second, its held-out score, its gain over
# the best single base with that gain's standard error, and whether it was
# kept.
valid_blend_record <- function(blend) {
  if (is.null(blend)) {
    return(TRUE)
  }
  w <- if (is.list(blend)) blend$weight
  is.list(blend) && !is.object(blend) &&
    is.character(blend$bases) && !is.object(blend$bases) &&
    length(blend$bases) == 2L && all(blend$bases %in% base_kinds) &&
    !anyDuplicated(blend$bases) &&
    is_plain_number(w) && !is.na(w) && w >= 0 && w <= 1 &&
    is_plain_number(blend$held_out) && is_plain_number(blend$gain) &&
    is_plain_number(blend$gain_se) && is_flag(blend$kept)
}

check_maps <- function(maps, d, what, prefix = "") {
  if (!is.list(maps) || length(maps) != d) {
    abort_model(what, " is damaged: `", if (nzchar(prefix)) "blend$",
                "maps` must be a list of ", d, " maps.")
  }
  for (j in seq_len(d)) {
    m <- maps[[j]]
    where <- paste0(what, " is damaged: ", prefix, "map ", j)
    if (!is.list(m)) {
      abort_model(where, " must be a list of numbers and strings.")
    }
    for (field in names(m)) {
      v <- m[[field]]
      if (!(is_plain_number(v) || is_plain_string(v))) {
        abort_model(
          where, " has field `", field, "` of ", kind_of(v),
          "; a map holds single numbers and strings."
        )
      }
    }
    if (!is_plain_string(m$type) || !(m$type %in% names(map_fields))) {
      abort_model(
        where, " has an unknown type ",
        if (is_plain_string(m$type)) paste0("\"", m$type, "\"") else kind_of(m$type),
        "; known types: ", paste0("\"", names(map_fields), "\"", collapse = ", "),
        "."
      )
    }
    for (field in map_fields[[m$type]]) {
      if (!is_plain_number(m[[field]]) || is.na(m[[field]])) {
        abort_model(where, " (", m$type, ") lacks the number `", field, "`.")
      }
    }
    if (m$type == "tails" &&
        !(is_plain_string(m$decay) && m$decay %in% map_decays)) {
      abort_model(where, " (tails) has no known `decay`.")
    }
  }
  invisible(maps)
}

# ---- small predicates ---------------------------------------------------------

# The rule over cells a fit chose (choose_cell_rule()), or NULL in models
# fitted before fits chose one.
valid_cell_rule <- function(rule) {
  if (is.null(rule)) {
    return(TRUE)
  }
  sizes <- rule$sizes
  is.list(rule) && !is.object(rule) &&
    is.numeric(sizes) && length(sizes) >= 1L && length(sizes) <= 4L &&
    !anyNA(sizes) && all(sizes >= 1 & sizes <= 4096 & sizes == round(sizes)) &&
    !is.unsorted(sizes, strictly = TRUE) &&
    is_plain_number(rule$tolerance) && is.finite(rule$tolerance) &&
    rule$tolerance > 0 &&
    is_plain_number(rule$error) && !is.na(rule$error) && rule$error >= 0 &&
    is_plain_number(rule$rows) && !is.na(rule$rows) && rule$rows >= 1
}

is_plain_number <- function(x) {
  is.numeric(x) && !is.object(x) && length(x) == 1L
}

is_plain_string <- function(x) {
  is.character(x) && !is.object(x) && length(x) == 1L && !is.na(x)
}

is_flag <- function(x) {
  is.logical(x) && length(x) == 1L && !is.na(x)
}

# `n` numbers without NA (finite unless `finite` is FALSE).
is_numbers <- function(x, n, finite = TRUE) {
  is.numeric(x) && length(x) == n && !anyNA(x) && (!finite || all(is.finite(x)))
}

# Names what an unexpected stored value is without touching it: typeof() and
# length() do not dispatch or evaluate.
kind_of <- function(x) {
  type <- typeof(x)
  if (type %in% c("double", "integer", "character", "logical") &&
      length(x) != 1L) {
    paste0("a ", type, " vector of length ", length(x))
  } else {
    paste("type", type)
  }
}

package_version_string <- function() {
  unname(getNamespaceVersion("velmora"))
}

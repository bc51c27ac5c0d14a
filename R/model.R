# The stored form of a fitted model and its validation.
#
# Format 1 is the release 0.1.0 model: no `format_version`, no `maps`, a
# finite support box mapped affinely. Format 2 adds per-variable maps (see
# maps.R) and supports with infinite bounds. Format 3 keeps the trees of
# one or more fits in `members` (see average.R) and may hold a linear base
# map (see base.R). Older formats are read as a single member.

format_version <- 3L

# Validates a model before any use and returns it in the current form (a
# format 1 model gets its affine maps). A model file is data: this only looks
# at types and values, and never calls, evaluates or dispatches on anything
# stored in the object.
check_model <- function(object, arg = "object") {
  what <- paste0("`", arg, "`")
  if (!is.list(object) || !inherits(object, "velmora")) {
    abort(what, " must be a fitted velmora model.")
  }
  version <- object$format_version
  if (is.null(version)) {
    version <- 1L
  } else if (!is_plain_number(version) || !(version %in% seq_len(format_version))) {
    abort(
      what, " is a velmora model of format version ",
      if (is_plain_number(version)) format(version) else "<not a number>",
      ", which this version of velmora (", package_version_string(),
      ") cannot read: it reads format versions 1 to ", format_version,
      ". Update velmora or refit the model."
    )
  }
  d <- object$n_vars
  if (!is_plain_number(d) || d < 1 || d != round(d)) {
    abort(what, " is damaged: `n_vars` must be a positive whole number.")
  }
  support <- object$support
  if (!is.numeric(support) || is.object(support) || !is.matrix(support) ||
      !identical(dim(support), c(as.integer(d), 2L)) || anyNA(support) ||
      any(!(support[, 2L] > support[, 1L]))) {
    abort(
      what, " is damaged: `support` must be a ", d, " x 2 numeric matrix ",
      "with each lower bound below its upper bound."
    )
  }
  if (version == 1L) {
    if (any(!is.finite(support))) {
      abort(what, " is damaged: a format 1 model has a finite support.")
    }
    object$maps <- lapply(seq_len(d), function(j) {
      list(type = "affine", lower = support[j, 1L], upper = support[j, 2L])
    })
    object$format_version <- 1L
    return(as_members(object))
  }
  check_maps(object$maps, d, what)
  if (!is.null(object$columns) &&
      !valid_columns(object$columns, object$var_names)) {
    abort(
      what, " is damaged: `columns` must describe each variable with plain ",
      "values (type, levels, discrete, step, origin)."
    )
  }
  if (version == 2L) {
    return(as_members(object))
  }
  check_members(object$members, what)
  check_base(object$base, d, what)
  object
}

# A single fit stored at the top level, moved into the one member it is.
# The result is a model of the current format, so that checking it again
# leaves it as it is.
as_members <- function(object) {
  object$members <- list(object[member_fields])
  object[member_fields[member_fields != "variable_importance"]] <- NULL
  object$n_models <- 1L
  object$format_version <- format_version
  object
}

check_members <- function(members, what) {
  if (!is.list(members) || is.object(members) || length(members) < 1L) {
    abort(what, " is damaged: `members` must be a list of one or more fits.")
  }
  for (k in seq_along(members)) {
    m <- members[[k]]
    if (!is.list(m) || is.object(m) || !is.list(m$trees) || is.object(m$trees)) {
      abort(what, " is damaged: member ", k, " must be a list holding a list `trees`.")
    }
  }
  invisible(members)
}

# The whitening map is numbers only: positions, a centre, an orthonormal
# rotation and positive scales of matching sizes.
check_base <- function(base, d, what) {
  if (is.null(base)) {
    return(invisible(NULL))
  }
  numbers <- function(v) is.numeric(v) && !is.object(v) && all(is.finite(v))
  k <- length(base$columns)
  ok <- is.list(base) && !is.object(base) && identical(base$type, "whiten") &&
    k >= 1L && numbers(base$columns) && all(base$columns %in% seq_len(d)) &&
    !anyDuplicated(base$columns) &&
    numbers(base$centre) && length(base$centre) == k &&
    numbers(base$scale) && length(base$scale) == k && all(base$scale > 0) &&
    numbers(base$rotation) && is.matrix(base$rotation) &&
    identical(dim(base$rotation), c(k, k))
  if (!isTRUE(ok)) {
    abort(
      what, " is damaged: `base` must be NULL or a whitening map of plain ",
      "numbers (columns, centre, rotation, scale)."
    )
  }
  invisible(base)
}

check_maps <- function(maps, d, what) {
  if (!is.list(maps) || is.object(maps) || length(maps) != d) {
    abort(what, " is damaged: `maps` must be a list of ", d, " maps.")
  }
  for (j in seq_len(d)) {
    m <- maps[[j]]
    where <- paste0(what, " is damaged: map ", j)
    if (!is.list(m) || is.object(m)) {
      abort(where, " must be a list of numbers and strings, not ", kind_of(m), ".")
    }
    for (field in names(m)) {
      v <- m[[field]]
      if (!(is_plain_number(v) || is_plain_string(v))) {
        abort(
          where, " has field `", field, "` of type ", kind_of(v),
          "; a map holds only numbers and strings."
        )
      }
    }
    if (!is_plain_string(m$type) || !(m$type %in% names(map_fields))) {
      abort(
        where, " has an unknown type ",
        if (is_plain_string(m$type)) paste0("\"", m$type, "\"") else kind_of(m$type),
        "; known types: ", paste0("\"", names(map_fields), "\"", collapse = ", "),
        "."
      )
    }
    for (field in map_fields[[m$type]]) {
      if (!is_plain_number(m[[field]]) || is.na(m[[field]])) {
        abort(where, " (", m$type, ") lacks the number `", field, "`.")
      }
    }
    if (m$type == "tails" &&
        !(is_plain_string(m$decay) && m$decay %in% map_decays)) {
      abort(where, " (tails) has no known `decay`.")
    }
  }
  invisible(maps)
}

is_plain_number <- function(x) {
  is.numeric(x) && !is.object(x) && length(x) == 1L
}

is_plain_string <- function(x) {
  is.character(x) && !is.object(x) && length(x) == 1L && !is.na(x)
}

# Names what an unexpected stored value is without touching it: typeof() and
# length() do not dispatch or evaluate.
kind_of <- function(x) {
  type <- typeof(x)
  switch(type,
    closure = ,
    builtin = ,
    special = "function",
    language = "call",
    symbol = "name",
    if (type %in% c("double", "integer", "character", "logical") &&
        length(x) != 1L) {
      paste0(type, " vector of length ", length(x))
    } else {
      type
    }
  )
}

package_version_string <- function() {
  unname(getNamespaceVersion("velmora"))
}

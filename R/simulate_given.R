# Draws of the other columns given the values of some: the given values
# make rows with holes everywhere else, and the holes are drawn as impute()
# draws them.

simulate_given <- function(object, nsim, seed, given) {
  if (is.matrix(given)) given <- as.data.frame(given, stringsAsFactors = FALSE)
  if (!is.data.frame(given) || is.null(names(given))) {
    abort("`given` must be a data frame or a matrix with column names, not ",
          value_kind(given), ".")
  }
  if (!object$named) {
    abort("`given` needs a model fitted to named columns, to match them by name.")
  }
  all_names <- c(object$var_names, names(object$constants))
  unknown <- setdiff(names(given), all_names)
  if (length(unknown)) {
    abort("`given` has column", if (length(unknown) > 1L) "s", " ",
          paste0("\"", unknown, "\"", collapse = ", "),
          " that the model does not have.")
  }
  if (!nrow(given) %in% c(1L, nsim)) {
    abort("`given` must have one row or `nsim` (", nsim, ") rows, not ",
          nrow(given), ".")
  }
  one <- nrow(given) == 1L
  template <- given_template(object, if (one) 1L else nsim)
  for (v in names(given)) template[[v]] <- given_values(template[[v]], given[[v]], v)
  if (!object$data_frame) template <- template[all_names]
  filled <- with_seed(seed, if (one) {
    holes_complete(object, template, nsim)
  } else {
    holes_complete(object, template, 1L)
  })
  draws <- if (one) do.call(rbind, filled) else filled[[1L]]
  draws <- draws[c(object$var_names, names(object$constants))[order(
    c(setdiff(seq_along(all_names), constant_positions(object$constants)),
      constant_positions(object$constants)))]]
  rownames(draws) <- NULL
  if (!object$data_frame) {
    draws <- as.matrix(draws)
  }
  attr(draws, "seed") <- if (is.null(seed)) NULL else structure(seed, kind = as.list(RNGkind()))
  draws
}

# A data frame of `n` rows of the model's columns, all missing, each
# column of its fitted class.
given_template <- function(object, n) {
  cols <- lapply(object$columns, function(col) {
    decode_column(rep(NA_real_, n), col)
  })
  names(cols) <- object$var_names
  cols <- insert_constants(cols, object$constants, n)
  for (i in seq_along(object$constants)) {
    is.na(cols[[constant_positions(object$constants)[i]]]) <- seq_len(n)
  }
  structure(cols, class = "data.frame", row.names = .set_row_names(n))
}

# The given values of column `name` in the class of the template's column:
# a factor's values as its levels, an unknown level an error.
given_values <- function(target, values, name) {
  if (is.factor(target)) {
    seen <- unique(as.character(values[!is.na(values)]))
    new <- setdiff(seen, levels(target))
    if (length(new)) {
      abort_data("`given` column \"", name, "\" has level",
                 if (length(new) > 1L) "s", " ",
                 paste0("\"", new, "\"", collapse = ", "),
                 " that the fit never saw.")
    }
    return(factor(as.character(values), levels = levels(target),
                  ordered = is.ordered(target)))
  }
  values
}

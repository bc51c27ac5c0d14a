# How each column will be read, as a table the user can edit and give back
# to velmora(): the reading decided by `discrete`, `step`, `recorded` and
# `support`, laid out one row per column.

#' How velmora() will read each column
#'
#' Tells, without fitting anything, how [velmora()] reads each column of `x`
#' with the same arguments: its kind, the grid its values stand on, its atoms
#' and its support. The table can be edited and given back to [velmora()] as
#' `columns`, which then reads the columns as the table says.
#'
#' The kinds are:
#' * `"continuous"`: numbers taken as they are (double or integer);
#' * `"recorded"`: a continuous variable rounded to a grid of width `step`
#'   through `origin`, with `atoms` (values holding far more rows than their
#'   neighbours, each spread over its `atom_width`); double, Date, POSIXct or
#'   difftime;
#' * `"count"`: values on a grid of width `step` through `origin`, each
#'   carrying mass (integer, double, Date, POSIXct or difftime);
#' * `"codes"`: a few numeric values far apart on their grid (index
#'   codes), read as their ranks with step 1 from 0, so that draws fall
#'   only on them (integer or double);
#' * `"categorical"`: factor, ordered factor or character levels; or the
#'   values of a whole-number column (a 0/1 indicator, a class 1/2/3) read
#'   as categories, which draws give back as numbers of the column's type.
#'   A column of 2 to 4 whole values is read so when a measurement nearly
#'   decides it (so that draws keep the rule), or when, on held-out rows,
#'   the measurements fit better split by its values than following it as
#'   a count (its `note` gives the reason or the gain); the table may give
#'   any whole-number column this kind;
#' * `"logical"`: FALSE and TRUE;
#' * `"date"`, `"time"`, `"difftime"`: a continuous Date, POSIXct or
#'   difftime column;
#' * `"constant"`: a single value in every row, kept out of the trees.
#'
#' When the table is given back, `name` must list the columns of `x` in
#' order. The `kind`, `step`, `origin`, `atoms`, `atom_width`, `lower` and
#' `upper` of each row are used as they are, after checks: a kind the column's
#' type cannot take, a value off the given grid, or a support that does not
#' hold the data is an error naming the column. An `origin` of `NA` is taken
#' from the data (its smallest value for a count, the grid through it for a
#' recorded column), and an empty `atom_width` for given atoms is worked out
#' as a fit would. `type` and `levels` are read from `x` and only shown; the
#' codes of a `"codes"` column, and the categories of numbers read as
#' `"categorical"`, are its distinct values.
#'
#' @param x The data, as for [velmora()].
#' @param discrete,step,recorded,support As for [velmora()].
#' @return A data frame with one row per column of `x`: `name`; `kind`;
#'   `type`, the class simulate() returns; `step` and `origin` of the grid
#'   (`NA` off a grid); `atoms` and `atom_width`, list columns holding the
#'   atom values and the widths they are spread over (empty vectors when
#'   there are none); `lower` and `upper`, the support, in the numbers the
#'   trees see (days since 1970 for a Date, seconds for a POSIXct, level
#'   codes for a categorical column, whose cells always cover its levels,
#'   and ranks for a codes column, likewise; `NA` for a constant column); and
#'   `levels`, a list column of the levels of a categorical column, or the
#'   codes of a codes column or the values of numbers read as categories, as
#'   text; and `note`, what a reading of numbers as codes means, and for a
#'   column of 2 to 4 whole values, its held-out gain in nats a row as
#'   categories over a count, with its standard error, and the reading it
#'   chose; else `""`. `type`, `levels` and `note` are only shown. No random number is drawn.
#' @seealso [velmora()]
#' @export
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' aq$Date <- as.Date(paste(1973, aq$Month, aq$Day, sep = "-"))
#' cols <- velmora_columns(aq)
#' cols[c("name", "kind", "type", "step", "lower", "upper")]
#'
#' # Read Ozone and Date as continuous and drop Wind's atoms, then fit.
#' cont <- cols$name %in% c("Ozone", "Date")
#' cols$kind[cont] <- c("continuous", "date")
#' cols$step[cont] <- NA
#' cols$origin[cont] <- NA
#' wind <- cols$name == "Wind"
#' cols$atoms[wind] <- list(numeric())
#' cols$atom_width[wind] <- list(numeric())
#' fit <- velmora(aq, columns = cols, n_trees_joint = 20)
#' head(simulate(fit, 3, seed = 1))
velmora_columns <- function(x, discrete = NULL, step = NULL, recorded = TRUE,
                            support = NULL) {
  columns <- suppressMessages(column_info(x, discrete, step, recorded,
                                          keep_choice = TRUE))
  if (length(columns) == 0L) {
    abort("`x` must have at least one column.")
  }
  choice <- attr(columns, "category_choice")
  attr(columns, "category_choice") <- NULL
  out <- columns_frame(columns, column_bounds(x, columns, support))
  # Why each column of few whole values is read as it is.
  at <- match(names(choice), out$name)
  out$note[at] <- vapply(choice, category_choice_note, "")
  out
}

# The support of the columns that are not constant, in the numbers the trees
# see, before cells widen it: the user's, or the default.
column_bounds <- function(x, columns, support) {
  m <- encode_columns(x, columns, "x")
  check_finite(m, "x", names(columns)[!vapply(columns, function(col) {
    is.null(col$levels)
  }, logical(1))])
  keep <- !is_point_column(columns)
  m <- m[, keep, drop = FALSE]
  bounds <- if (is.null(support)) {
    default_bounds(m, columns[keep])
  } else {
    check_support(cover_coded_rows(support, columns[keep]), m)
  }
  # Index codes are read on their ranks, whose cells cover them.
  ranked <- vapply(columns[keep], function(col) !is.null(column_kind_of(col)$reads),
                   logical(1))
  for (j in which(ranked)) {
    bounds[j, ] <- coded_cover(columns[keep][[j]])
  }
  bounds
}

columns_frame <- function(columns, bounds) {
  keep <- !is_point_column(columns)
  lower <- upper <- rep(NA_real_, length(columns))
  lower[keep] <- bounds[, 1L]
  upper[keep] <- bounds[, 2L]
  out <- data.frame(
    name = names(columns),
    kind = vapply(columns, function(col) column_kind_of(col)$name, ""),
    type = vapply(columns, function(col) {
      class(decode_column(numeric(), col))[1L]
    }, ""),
    step = vapply(columns, function(col) col$step, numeric(1)),
    origin = vapply(columns, function(col) col$origin, numeric(1)),
    lower = lower,
    upper = upper,
    row.names = NULL,
    stringsAsFactors = FALSE
  )
  out$atoms <- unname(lapply(columns, function(col) col$atoms$value))
  out$atom_width <- unname(lapply(columns, function(col) col$atoms$width))
  out$levels <- unname(lapply(columns, function(col) {
    if (length(col$codes) > 0L) {
      format_step(signif(col$codes, 15))
    } else if (is.null(col$levels)) {
      character()
    } else {
      col$levels
    }
  }))
  out$note <- unname(vapply(columns, function(col) {
    note <- column_kind_of(col)$note
    if (is.null(note)) "" else note(col)
  }, ""))
  out[c("name", "kind", "type", "step", "origin", "atoms", "atom_width",
        "lower", "upper", "levels", "note")]
}

column_table_fields <- c("name", "kind", "step", "origin", "atoms",
                         "atom_width", "lower", "upper")

# The descriptors of the columns of `x` as the table `table` (from
# velmora_columns(), maybe edited) reads them, with the support of the
# columns that are not constant as attribute "support". Says which columns
# are constant, as column_info() does.
read_column_table <- function(x, table) {
  cols <- column_list(x, "x")
  vars <- names(cols)
  check_column_table(table, vars)
  types <- checked_types(cols, vars)
  out <- lapply(seq_along(cols), function(j) {
    table_column(cols[[j]], types[j], vars[j], table[j, , drop = FALSE])
  })
  names(out) <- vars
  constant <- is_point_column(out)
  check_not_all_constant(constant, vars)
  keep <- !constant
  support <- cbind(as.double(table$lower), as.double(table$upper))[keep, , drop = FALSE]
  rownames(support) <- vars[keep]
  if (any(constant)) {
    inform_columns(constant_message(out[constant]))
  }
  structure(out, support = support)
}

check_column_table <- function(table, vars) {
  if (!is.data.frame(table) || !all(column_table_fields %in% names(table))) {
    abort(
      "`columns` must be a data frame as velmora_columns() returns, with ",
      "columns ", paste0("`", column_table_fields, "`", collapse = ", "), "."
    )
  }
  name <- as.character(table$name)
  if (!identical(name, vars)) {
    k <- which(c(name, rep(NA, length(vars))) != c(vars, rep(NA, length(name))) |
                 is.na(c(name, rep(NA, length(vars)))) !=
                 is.na(c(vars, rep(NA, length(name)))))[1L]
    abort(
      "`columns$name` must list the columns of `x` in order (",
      paste0("\"", vars, "\"", collapse = ", "), "); ",
      if (k <= length(name) && k <= length(vars)) {
        paste0("row ", k, " names \"", name[k], "\" where `x` has \"", vars[k], "\".")
      } else if (k > length(name)) {
        paste0("column \"", vars[k], "\" of `x` has no row.")
      } else {
        paste0("row ", k, " names \"", name[k], "\", which `x` does not have.")
      }
    )
  }
  if (!is.list(table$atoms) || !is.list(table$atom_width)) {
    abort("`columns$atoms` and `columns$atom_width` must be list columns.")
  }
}

# One column's descriptor from its row of the table.
table_column <- function(v, type, name, given) {
  kind <- given$kind
  names <- unique(vapply(column_kinds, function(row) row$name, ""))
  if (!(is.character(kind) && length(kind) == 1L && kind %in% names)) {
    abort(
      "`columns` gives column \"", name, "\" the kind ",
      if (is.character(kind)) paste0("\"", kind[1L], "\"") else class(kind)[1L],
      "; the kinds are ", paste0("\"", names, "\"", collapse = ", "), "."
    )
  }
  row <- kind_named(kind, type)
  if (is.null(row)) {
    abort(
      "`columns` gives column \"", name, "\" the kind \"", kind, "\", which a ",
      type, " column cannot take; it can be ",
      paste0("\"", kinds_for_type(type), "\"", collapse = ", "), "."
    )
  }
  if (is_constant(v) != identical(kind, "constant")) {
    abort(
      "`columns` gives column \"", name, "\" the kind \"", kind, "\", but it ",
      if (is_constant(v)) "holds a single value: its kind is \"constant\"." else
        "holds more than one value, so it cannot be \"constant\"."
    )
  }
  # A constant column's origin is its value, read from the data.
  if (identical(kind, "constant")) {
    return(constant_column(describe_column(v, type, name, FALSE, NA_real_), v))
  }
  # Codes and numbers read as categories are the column's values, read from
  # the data.
  if (identical(row$stored, "categories")) {
    if (!(given$step %in% c(NA, 1) && given$origin %in% c(NA, 0)) ||
        length(given$atoms[[1L]]) > 0L) {
      abort(
        "`columns` gives categorical column \"", name, "\" a step, an origin ",
        "or atoms; its categories are its values, ranked with step 1 from 0."
      )
    }
    return(categories_column(describe_column(v, type, name, FALSE, NA_real_), v))
  }
  if (identical(kind, "codes")) {
    if (!(given$step %in% c(NA, 1) && given$origin %in% c(NA, 0)) ||
        length(given$atoms[[1L]]) > 0L) {
      abort(
        "`columns` gives codes column \"", name, "\" a step, an origin or ",
        "atoms; its codes are its values, ranked with step 1 from 0."
      )
    }
    values <- as.double(v)
    return(as_codes_column(
      describe_column(v, type, name, FALSE, NA_real_),
      distinct_counts(values[is.finite(values)])$value
    ))
  }
  step <- as.double(given$step)
  origin <- as.double(given$origin)
  atoms <- as.double(given$atoms[[1L]])
  widths <- as.double(given$atom_width[[1L]])
  if (length(step) != 1L || length(origin) != 1L ||
      (!is.na(step) && !(is.finite(step) && step > 0)) ||
      (!is.na(origin) && !is.finite(origin))) {
    abort(
      "`columns` gives column \"", name, "\" a step that is not NA or a ",
      "positive number, or an origin that is not NA or a finite number."
    )
  }
  if (length(atoms) > 0L && !identical(kind, "recorded")) {
    abort("`columns` gives atoms to column \"", name, "\", which is not recorded.")
  }
  if (!row$mass && !identical(kind, "recorded") &&
      !(is.na(step) && is.na(origin))) {
    abort(
      "`columns` gives column \"", name, "\" of kind \"", kind, "\" a step or ",
      "an origin; only counts and recorded columns stand on a grid."
    )
  }
  if (row$coded && !(step %in% c(NA, 1) && origin %in% c(NA, 0))) {
    abort(
      "`columns` gives column \"", name, "\" a step or an origin, but its ",
      type, " values are coded with step 1 from 0."
    )
  }
  if (row$mass) {
    # Named as column_info() names it, so that the descriptors are the same.
    info <- describe_column(v, type, name, stats::setNames(TRUE, name),
                            if (row$coded) NA_real_ else step)
    if (!is.na(origin) && !row$coded) {
      info$origin <- origin
      check_on_grid(v, origin, info$step, name)
    }
    return(info)
  }
  info <- describe_column(v, type, name, stats::setNames(FALSE, name), NA_real_)
  if (identical(kind, "recorded")) {
    info <- recorded_column(info, table_recorded(v, name, step, origin, atoms, widths))
  }
  info
}

# A recorded column's grid and atoms from the table.
table_recorded <- function(v, name, step, origin, atoms, widths) {
  v <- as.double(v)
  if (is.na(step) && length(atoms) == 0L) {
    abort(
      "`columns` gives recorded column \"", name, "\" neither a step nor ",
      "atoms; give one, or make it continuous."
    )
  }
  if (!is.na(step)) {
    if (is.na(origin)) {
      origin <- given_grid(v, step, name)$grid$origin
    } else {
      check_on_grid(v, origin, step, name)
    }
  } else {
    origin <- NA_real_
  }
  if (length(atoms) > 0L && length(widths) == 0L) {
    widths <- atom_width(v, atoms, if (is.na(step)) NULL else step)
  }
  if (length(widths) != length(atoms) || !all(is.finite(atoms)) ||
      !all(is.finite(widths) & widths > 0)) {
    abort(
      "`columns` gives recorded column \"", name, "\" atoms that are not ",
      "finite, or widths that are not one positive number per atom."
    )
  }
  list(step = step, origin = origin,
       atoms = list(value = atoms, width = widths))
}

check_on_grid <- function(v, origin, step, name) {
  values <- as.double(v)
  off <- off_grid(unique(values[is.finite(values)]), origin, step)
  if (!is.na(off)) {
    abort_data(
      "`columns` puts column \"", name, "\" on the grid of step ",
      format(step, digits = 15), " through ", format(origin, digits = 15),
      ", but its value ", format(off, digits = 15), " is not on it. Give ",
      "another step, or NA as its origin to take it from the data."
    )
  }
}

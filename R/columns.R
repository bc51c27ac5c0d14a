# Reading the columns of the data: what each column is, and its encoding to
# the numbers the trees see. How each kind is spread, integrated and drawn
# back is in column_kinds.R; cells are in cells.R.
#
# A discrete column holds recorded values: integer counts, logicals, factor
# levels, or numbers recorded on a grid (whole minutes). Each value owns a
# cell of the real line, [value - step / 2, value + step / 2]. The trees see
# the training values spread uniformly inside their cells, so the fitted
# density is a continuous one; the mass of a value is the integral of that
# density over its cell, and a draw is read back as the value whose cell it
# falls in. Factor, character and logical columns are coded as numbers first:
# level k of a factor is k, FALSE is 0 and TRUE is 1.
#
# Each column is described by a plain list (kept in the model as `columns`):
#   type      "double", "integer", "logical", "factor", "ordered" or
#             "character": what the column was, and what simulate() returns;
#   levels    the levels (factor, ordered, character), else NULL;
#   discrete  TRUE when the column holds recorded values;
#   step      the cell width (NA for a continuous column);
#   origin    a value on the column's grid: the cells are centred on
#             origin + k * step for whole k (NA for a continuous column);
#             for a constant column, its value (a level code for coded
#             types);
#   kind      "continuous", "recorded" (a continuous variable whose values
#             were rounded to the grid step, origin, see recorded.R),
#             "discrete" (values that carry mass), "codes" (a few values
#             far apart, see index_codes()), "categories" (whole numbers of
#             very few values read as categories, see categories.R) or
#             "constant" (a single value, kept out of the trees);
#   atoms     list(value, width): the atoms of a recorded column, each
#             spread over its own interval (empty for other kinds);
#   codes     optional: the values of an index-codes column ("codes") or
#             of whole numbers read as categories ("categories"), in
#             increasing order; the trees see their ranks, with step 1 from
#             0. Absent for every other column (read as numeric()).
#   tz, units the time zone of a POSIXct column and the units of a difftime
#             column (NA otherwise).
#
# Date, POSIXct and difftime columns are numbers in their own units (days,
# seconds, the difftime's units) and continuous; a Date column is recorded
# by day unless `recorded` says otherwise.

# The kinds a model stores.
stored_kinds <- unique(vapply(column_kinds, function(row) row$stored, ""))

no_atoms <- function() list(value = numeric(), width = numeric())

column_type <- function(v) {
  if (inherits(v, "Date")) {
    "Date"
  } else if (inherits(v, "POSIXct")) {
    "POSIXct"
  } else if (inherits(v, "difftime")) {
    "difftime"
  } else if (is.ordered(v)) {
    "ordered"
  } else if (is.factor(v)) {
    "factor"
  } else if (is.logical(v)) {
    "logical"
  } else if (is.integer(v)) {
    "integer"
  } else if (is.character(v)) {
    "character"
  } else if (is.numeric(v)) {
    "double"
  } else {
    NA_character_
  }
}

# The columns of `x` (data frame, matrix or vector) as a named list of
# vectors, with names V1, V2, ... when `x` has none.
column_list <- function(x, arg) {
  if (is.data.frame(x)) {
    cols <- as.list(x)
  } else if (is.null(dim(x)) && is.atomic(x)) {
    cols <- list(x)
  } else if (is.matrix(x) && (is.numeric(x) || is.logical(x))) {
    cols <- lapply(seq_len(ncol(x)), function(j) x[, j])
    names(cols) <- colnames(x)
  } else {
    abort(
      "`", arg, "` must be a numeric matrix, a numeric vector or a data ",
      "frame, not ", value_kind(x), "."
    )
  }
  if (is.null(names(cols))) {
    names(cols) <- sprintf("V%d", seq_along(cols))
  }
  cols
}

# One descriptor per column of `x`. `discrete`, `step` and `recorded` are
# the user's arguments; see velmora() for their forms. Says once which
# columns are recorded and which are constant. With `keep_choice`, the
# scores of the columns weighed as categories are attribute
# "category_choice".
column_info <- function(x, discrete = NULL, step = NULL, recorded = TRUE,
                        keep_choice = FALSE) {
  cols <- column_list(x, "x")
  vars <- names(cols)
  types <- checked_types(cols, vars)
  is_discrete <- check_discrete(discrete, types, vars)
  steps <- check_step(step, types, vars, is_discrete)
  is_discrete[!is.na(steps)] <- TRUE
  given <- check_recorded(recorded, vars)

  out <- lapply(seq_along(cols), function(j) {
    describe_column(cols[[j]], types[j], vars[j], is_discrete[j], steps[j])
  })
  names(out) <- vars

  constant <- vapply(cols, is_constant, logical(1))
  check_not_all_constant(constant, vars)
  for (j in which(constant)) {
    out[[j]] <- constant_column(out[[j]], cols[[j]])
  }
  # Counts of a few values far apart are index codes, unless a step was
  # given for them.
  for (j in which(is_discrete & is.na(steps) & !constant &
                    types %in% column_kinds$codes$types)) {
    out[[j]] <- codes_column(out[[j]], cols[[j]])
  }
  # Whole numbers of at most `category_max_values` values are categories
  # where held-out rows say so (category_choice.R), unless a step or a grid
  # was given for them.
  few <- !constant & is.na(steps) & !(vars %in% names(given)) &
    types %in% column_kinds$categories$types &
    (is_discrete | (types == "double" & !isFALSE(recorded)))
  few[few] <- vapply(cols[few], is_few_valued, logical(1))
  choice <- choose_categories(
    cols, few, coded = is_coded_column(out) & !constant,
    measured = types == "double" & !is_discrete & !constant & !few
  )
  few[few] <- vapply(choice, function(ch) ch$chosen, logical(1))
  for (j in which(few)) {
    out[[j]] <- categories_column(out[[j]], cols[[j]])
  }
  # Numbers that are not counts or categories: continuous variables, which
  # may have been recorded on a grid.
  candidate <- types %in% column_kinds$recorded$types & !is_discrete & !constant &
    !few
  # A grid needs two values to be seen.
  candidate[candidate] <- vapply(cols[candidate], function(v) {
    v <- as.double(v)
    all(is.finite(v)) && length(unique(v)) > 1L
  }, logical(1))
  if (!isFALSE(recorded) && any(candidate)) {
    steps_given <- given[names(given) %in% vars[candidate]]
    # A Date is a day: recorded by day unless its step is given.
    unit <- vapply(types, function(type) type_kind(type)$unit_step, numeric(1))
    days <- candidate & !is.na(unit) & !(vars %in% names(given))
    steps_given[vars[days]] <- unit[days]
    treated <- recorded_columns(
      lapply(cols[candidate], as.double),
      if (length(steps_given) > 0L) steps_given else TRUE
    )
    for (name in names(treated)) {
      out[[name]] <- recorded_column(out[[name]], treated[[name]])
      # Recorded values of a few codes far apart on their grid are codes.
      if (!isTRUE(treated[[name]]$given) && name %in% vars[types == "double"]) {
        out[[name]] <- codes_column(out[[name]], cols[[name]])
        if (identical(out[[name]]$kind, "codes")) treated[name] <- list(NULL)
      }
    }
    # Steps the user gave need no hint.
    quiet <- Filter(function(t) is.null(t) || !isTRUE(t$given) ||
      (!is.null(t$atoms) && nrow(t$atoms) > 0L), treated)
    quiet <- lapply(quiet, function(t) {
      if (!is.null(t) && isTRUE(t$given)) t$step <- NA_real_
      t
    })
    # A grid far finer than the spread is the precision the values were
    # stored to (ratios, conversions), not one a user wrote them down on:
    # the model keeps it, the note does not name it.
    quiet <- Map(function(t, v) {
      if (!is.null(t) && stored_precision(t$step, v)) t$step <- NA_real_
      t
    }, quiet, cols[names(quiet)])
    attr(quiet, "no_grid") <- attr(treated, "no_grid")
    hint <- recorded_message(quiet)
    if (!is.null(hint)) {
      inform_columns(hint)
    }
  }
  codes <- Filter(function(col) identical(col$kind, "codes"), out)
  if (length(codes) > 0L) {
    inform_columns(codes_message(codes))
  }
  if (any(few)) {
    message(categories_message(out[few]))
  }
  if (any(constant)) {
    inform_columns(constant_message(out[constant]))
  }
  if (keep_choice) attr(out, "category_choice") <- choice
  out
}

# The type of each column; a column of another class, or with only missing
# values, is an error naming it.
checked_types <- function(cols, vars) {
  types <- vapply(cols, column_type, character(1))
  bad <- which(is.na(types) | !vapply(cols, function(v) is.null(dim(v)), TRUE))
  if (length(bad) > 0L) {
    abort(
      "`x` must have only numeric, integer, logical, factor, character, ",
      "Date, POSIXct or difftime columns; column \"", vars[bad[1L]], "\" is ",
      class(cols[[bad[1L]]])[1L], "."
    )
  }
  empty <- which(vapply(cols, function(v) length(v) > 0L && all(is.na(v)), TRUE))
  if (length(empty) > 0L) {
    abort_data(
      "Column \"", vars[empty[1L]], "\" of `x` has only missing values; ",
      "drop it before fitting."
    )
  }
  types
}

check_not_all_constant <- function(constant, vars) {
  if (length(constant) > 0L && all(constant)) {
    abort_data(
      "Every column of `x` holds a single value (",
      paste0("\"", vars, "\"", collapse = ", "),
      "): there is no density to fit. Give at least one column that varies."
    )
  }
}

# A single value in every row of two or more (missing values are left to the
# check of the data). In a single row every column is constant, and nothing
# tells which would vary: such a sample is fitted as it always was.
is_constant <- function(v) {
  length(v) > 1L && !anyNA(v) && length(unique(as.vector(v))) == 1L
}

constant_column <- function(info, v) {
  value <- if (!is.null(info$levels)) {
    match(as.character(v[1L]), info$levels)
  } else {
    as.double(v[1L])
  }
  info$kind <- "constant"
  info$discrete <- FALSE
  info$step <- NA_real_
  info$origin <- as.double(value)
  info
}

recorded_column <- function(info, treat) {
  if (is.null(treat)) {
    return(info)
  }
  info$kind <- "recorded"
  info$step <- as.double(treat$step)
  info$origin <- as.double(treat$origin)
  info$atoms <- list(
    value = as.double(treat$atoms$value),
    width = as.double(treat$atoms$width)
  )
  info
}

describe_recorded <- function(col) {
  parts <- c(
    if (!is.na(col$step)) paste0("step ", format_step(col$step)),
    if (length(col$atoms$value) > 0L) {
      paste0("atom", if (length(col$atoms$value) > 1L) "s " else " ",
             paste(format_step(signif(col$atoms$value, 15)), collapse = ", "))
    }
  )
  paste(parts, collapse = "; ")
}

constant_message <- function(columns) {
  several <- length(columns) > 1L
  shown <- vapply(columns, function(col) column_kind_of(col)$describe(col),
                  character(1))
  paste0(
    "Column", if (several) "s " else " ",
    paste0("\"", names(columns), "\" (", shown, ")", collapse = ", "),
    if (several) " hold" else " holds", " a single value in every row: ",
    if (several) "each is" else "it is", " a point mass, kept out of the ",
    "trees. predict() gives -Inf to rows with any other value, and ",
    "simulate() returns that value."
  )
}

format_value <- function(v) {
  if (is.factor(v)) v <- as.character(v)
  if (is.character(v)) paste0("\"", v, "\"") else format(v, digits = 15)
}

describe_column <- function(v, type, name, discrete, step) {
  read_levels <- type_kind(type)$levels
  levels <- if (!is.null(read_levels)) read_levels(v)
  info <- list(
    type = type, levels = levels, discrete = discrete,
    step = NA_real_, origin = NA_real_,
    kind = if (discrete) "discrete" else "continuous", atoms = no_atoms(),
    tz = if (type == "POSIXct") time_zone(v) else NA_character_,
    units = if (type == "difftime") units(v) else NA_character_
  )
  if (!discrete) {
    return(info)
  }
  if (type_kind(type)$mass && is.na(step)) {
    info$step <- 1
    info$origin <- 0
    return(info)
  }
  values <- as.double(v)
  values <- sort(unique(values[is.finite(values)]))
  info$origin <- if (length(values) > 0L) values[1L] else 0
  info$step <- if (!is.na(step)) step else detect_step(values)
  off <- off_grid(values, info$origin, info$step)
  if (!is.na(off)) {
    abort_data(
      "Column \"", name, "\" is discrete with step ",
      format(info$step, digits = 10),
      if (is.na(step)) " (the smallest gap between its values)" else "",
      ", but its value ", format(off, digits = 15),
      " is not a whole number of steps from ",
      format(info$origin, digits = 15),
      ". Give the step at which it was recorded in `step`",
      if (is.na(step)) "." else ", or a smaller one."
    )
  }
  info
}

# The smallest gap between distinct values, refined over their range.
detect_step <- function(values) {
  if (length(values) < 2L) {
    return(1)
  }
  refine_step(min(diff(values)), values[length(values)] - values[1L])
}

check_discrete <- function(discrete, types, vars) {
  coded <- vapply(types, function(type) type_kind(type)$coded, logical(1))
  typed <- vapply(types, function(type) type_kind(type)$mass, logical(1))
  if (is.null(discrete)) {
    return(typed)
  }
  d <- length(vars)
  if (is.logical(discrete)) {
    if (length(discrete) != d || anyNA(discrete)) {
      abort(
        "`discrete` given as TRUE/FALSE must have one value per column of ",
        "`x` (", d, "), without NA."
      )
    }
    forced <- which(coded & !discrete)
    if (length(forced) > 0L) {
      j <- forced[1L]
      abort(
        "`discrete` cannot be FALSE for column \"", vars[j], "\": ",
        types[j], " columns are always discrete."
      )
    }
    return(unname(discrete))
  }
  if (is.character(discrete)) {
    unknown <- setdiff(discrete, vars)
    if (length(unknown) > 0L || anyNA(discrete)) {
      abort(
        "`discrete` names column \"", c(unknown, NA)[1L],
        "\", which `x` does not have."
      )
    }
    return(typed | vars %in% discrete)
  }
  if (is.numeric(discrete)) {
    ok <- all(is.finite(discrete)) && all(discrete == round(discrete)) &&
      all(discrete >= 1 & discrete <= d)
    if (!ok) {
      abort(
        "`discrete` given as column numbers must hold whole numbers from 1 ",
        "to ", d, "."
      )
    }
    return(typed | seq_len(d) %in% discrete)
  }
  abort(
    "`discrete` must be NULL, column names, column numbers or one ",
    "TRUE/FALSE per column, not ", class(discrete)[1L], "."
  )
}

# Steps per column (NA where not given). Naming a column in `step` marks it
# discrete.
check_step <- function(step, types, vars, is_discrete) {
  steps <- rep(NA_real_, length(vars))
  if (is.null(step)) {
    return(steps)
  }
  if (!is.numeric(step) || is.null(names(step)) || any(!nzchar(names(step))) ||
    any(!is.finite(step)) || any(step <= 0)) {
    abort(
      "`step` must be a named vector of positive finite numbers, one per ",
      "column, such as `step = c(waiting = 1)`."
    )
  }
  for (name in names(step)) {
    j <- match(name, vars)
    if (is.na(j)) {
      abort("`step` names column \"", name, "\", which `x` does not have.")
    }
    if (!type_kind(types[j])$number) {
      abort(
        "`step` cannot be given for column \"", name, "\": its ", types[j],
        " values are coded with step 1."
      )
    }
    steps[j] <- step[[name]]
  }
  steps
}

time_zone <- function(v) {
  tz <- attr(v, "tzone")
  if (is.null(tz) || length(tz) == 0L) "" else as.character(tz[1L])
}

# TRUE when `columns` is a list of plain descriptors for `vars`, as
# column_info() makes them: character, logical and numeric values only.
# Levels may hold NA: a factor's NA level is a level like any other.
valid_columns <- function(columns, vars) {
  if (!is.list(columns) || is.object(columns) ||
    !identical(names(columns), vars)) {
    return(FALSE)
  }
  all(vapply(columns, valid_column, logical(1)))
}

column_fields <- c(
  "atoms", "discrete", "kind", "levels", "origin", "step", "type", "tz",
  "units"
)

# Fields a descriptor may lack; a missing one reads as its default here.
optional_column_fields <- list(codes = numeric())

valid_column <- function(col) {
  ok <- is.list(col) && !is.object(col) &&
    all(column_fields %in% names(col)) &&
    all(names(col) %in% c(column_fields, names(optional_column_fields))) &&
    !anyDuplicated(names(col)) &&
    (is.null(col$codes) || is.double(col$codes)) &&
    (length(col$codes) == 0L || col$kind %in% c("codes", "categories")) &&
    is.character(col$type) && length(col$type) == 1L &&
    col$type %in% column_type_names &&
    (is.null(col$levels) || is.character(col$levels)) &&
    is.null(type_kind(col$type)$levels) == is.null(col$levels) &&
    is.logical(col$discrete) && length(col$discrete) == 1L &&
    !is.na(col$discrete) &&
    is.character(col$kind) && length(col$kind) == 1L &&
    col$kind %in% stored_kinds &&
    !is.null(row <- column_kind_of(col)) &&
    col$discrete == row$mass &&
    is.double(col$step) && length(col$step) == 1L &&
    is.double(col$origin) && length(col$origin) == 1L &&
    is.character(col$tz) && length(col$tz) == 1L &&
    is.character(col$units) && length(col$units) == 1L
  if (!isTRUE(ok)) {
    return(FALSE)
  }
  atoms <- col$atoms
  ok_atoms <- is.list(atoms) && !is.object(atoms) &&
    identical(names(atoms), c("value", "width")) &&
    is.double(atoms$value) && is.double(atoms$width) &&
    length(atoms$value) == length(atoms$width) &&
    all(is.finite(atoms$value)) && all(is.finite(atoms$width) & atoms$width > 0)
  grid <- is.finite(col$step) && col$step > 0 && is.finite(col$origin)
  isTRUE(ok_atoms) && isTRUE(row$check(col, grid))
}

# Descriptors written before columns had kinds: discrete or continuous,
# nothing recorded, no time classes.
complete_column <- function(col) {
  if (!is.list(col) || is.object(col) || !is.null(col$kind)) {
    return(col)
  }
  col$kind <- if (isTRUE(col$discrete)) "discrete" else "continuous"
  col$atoms <- no_atoms()
  col$tz <- NA_character_
  col$units <- NA_character_
  col
}

# "name (what)" for each column whose values carry mass, for print().
describe_discrete <- function(columns) {
  disc <- which(is_mass_column(columns))
  vapply(disc, function(j) {
    col <- columns[[j]]
    paste0(names(columns)[j], " (", column_kind_of(col)$describe(col), ")")
  }, character(1))
}

# Lines for print(): the recorded columns with their steps and atoms, and
# the constant columns with their values.
describe_other_columns <- function(model) {
  rec <- model$columns[is_cell_column(model$columns) & !is_mass_column(model$columns)]
  lines <- character()
  if (length(rec) > 0L) {
    what <- vapply(rec, function(col) {
      paste0(" (", column_kind_of(col)$describe(col), ")")
    }, character(1))
    lines <- c(lines, paste0("Recorded: ", paste0(names(rec), what, collapse = ", ")))
  }
  if (length(model$constants) > 0L) {
    shown <- vapply(model$constants, function(col) {
      column_kind_of(col)$describe(col)
    }, character(1))
    lines <- c(lines, paste0(
      "Constant: ", paste0(names(model$constants), " = ", shown, collapse = ", ")
    ))
  }
  lines
}

# One row per column: its type, whether it is discrete, and its cell width.
column_table <- function(columns) {
  data.frame(
    column = names(columns),
    type = vapply(columns, function(col) col$type, character(1)),
    kind = vapply(columns, function(col) col$kind, character(1)),
    discrete = is_mass_column(columns),
    step = vapply(columns, function(col) col$step, numeric(1)),
    levels = vapply(columns, function(col) length(col$levels), integer(1)),
    row.names = NULL,
    stringsAsFactors = FALSE
  )
}

# Data (data frame, matrix or vector whose columns are those of `columns`,
# in the same order) -> double matrix: factor and character values become
# level codes, logicals 0/1. A level the fit never saw is an error naming
# the column and the level.
encode_columns <- function(data, columns, arg) {
  encode_column_list(column_list(data, arg), columns, NROW(data), arg)
}

# The same from the `n` values of each column, as a list in fitted order.
encode_column_list <- function(cols, columns, n, arg) {
  vars <- names(columns)
  rows <- column_rows(columns)
  m <- matrix(0, nrow = n, ncol = length(columns))
  for (j in seq_along(columns)) {
    m[, j] <- encode_column(cols[[j]], columns[[j]], vars[j], arg,
                            rows$types[[j]], rows$kinds[[j]])
  }
  colnames(m) <- vars
  m
}

# Factor and character values as level codes; a level the fit never saw is
# an error naming the column and the level.
encode_levels <- function(v, col, name, arg) {
  if (!(is.factor(v) || is.character(v))) {
    abort(
      "`", arg, "` column \"", name, "\" must hold the ", col$type,
      " levels of the fit, not ", class(v)[1L], " values."
    )
  }
  v <- as.character(v)
  code <- match(v, col$levels)
  new <- unique(v[!is.na(v) & is.na(code)])
  if (length(new) > 0L) {
    abort_data(
      "`", arg, "` column \"", name, "\" has level",
      if (length(new) > 1L) "s " else " ",
      paste0("\"", new, "\"", collapse = ", "),
      " that the fit never saw."
    )
  }
  as.double(code)
}

# Numbers (or logicals, as 0 and 1) as doubles; `also` names what else the
# column may hold.
encode_number <- function(v, name, arg, also) {
  if (!(is.numeric(v) || is.logical(v)) || is.factor(v)) {
    abort(
      "`", arg, "` column \"", name, "\" must be numeric", also, ", not ",
      class(v)[1L], "."
    )
  }
  as.double(v)
}

# A time column in the fitted units: a Date or POSIXct as days or seconds
# since 1970 (an instant is the same in every time zone), a difftime in the
# fitted units. Plain numbers are taken as already in those units.
encode_time <- function(v, col, name, arg) {
  if (inherits(v, "difftime")) {
    if (col$type != "difftime") {
      abort("`", arg, "` column \"", name, "\" must be ", col$type, ", not difftime.")
    }
    units(v) <- col$units
    return(as.double(v))
  }
  if (col$type == "Date" && inherits(v, "POSIXt")) {
    return(as.double(as.Date(v, tz = time_zone(v))))
  }
  if (col$type == "POSIXct" && inherits(v, "Date")) {
    return(as.double(as.POSIXct(v)))
  }
  if (inherits(v, "POSIXlt")) {
    v <- as.POSIXct(v)
  }
  if (!(is.numeric(v) || inherits(v, c("Date", "POSIXct"))) || is.factor(v)) {
    abort(
      "`", arg, "` column \"", name, "\" must be ", col$type,
      " or numbers in its units, not ", class(v)[1L], "."
    )
  }
  as.double(unclass(v))
}

# Spread draws (double matrix, data units) back to each column's values:
# the centre of the cell each draw falls in, in the column's class. Returns a
# data frame when `data_frame`, else a matrix (integer or logical when every
# column is, else double).
decode_columns <- function(m, columns, data_frame) {
  vars <- names(columns)
  out <- lapply(seq_along(columns), function(j) {
    decode_column(m[, j], columns[[j]])
  })
  names(out) <- vars
  if (data_frame) {
    return(as.data.frame(out, stringsAsFactors = FALSE, optional = TRUE))
  }
  types <- unique(vapply(out, typeof, character(1)))
  result <- matrix(
    if (length(types) == 1L && types != "character") {
      unlist(out, use.names = FALSE)
    } else {
      as.double(unlist(out, use.names = FALSE))
    },
    nrow = nrow(m), ncol = length(columns)
  )
  colnames(result) <- vars
  result
}

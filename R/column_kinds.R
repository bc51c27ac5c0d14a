# The kinds of column, in one table. Every question about how a column is
# read, spread, integrated, drawn back or printed is asked of its row here,
# so that the rest of the package never tests a column's kind or type.
#
# A model stores each column as a plain descriptor (see columns.R): its R
# type and a stored kind, "continuous", "recorded", "discrete", "codes",
# "categories" or "constant". The row of a stored column follows from those two
# (column_kind_of()); a fit writes the stored fields from the row
# (`stored`, `mass`). A row holds:
#   name      the kind, as velmora_columns() shows it;
#   stored    the stored kind;
#   types     the R types a column of this kind can have;
#   natural   the types that take this kind unless told otherwise; their
#             row also knows how to encode a value of that type and to
#             restore numbers to it (a recorded, count or constant column
#             borrows these from the row of its type);
#   mass      whether a value carries mass (its cell's volume turns a mean
#             density into a probability);
#   coded     whether values are codes of levels or of FALSE/TRUE;
#   spread    NULL, or list(pass, fn): training values are spread inside
#             their cells by fn(v, col, u) with uniform `u`; all columns of
#             pass 1 draw first, in column order, then those of pass 2, so
#             that fits draw the numbers they always drew;
#   cell      NULL, or fn(x, col) giving list(centre, width) of the cell
#             each value falls in;
#   decode    NULL when draws are the values, else fn(x, col) giving them
#             in the column's class;
#   describe  fn(col) giving what print() says of the column, or NULL;
#   reads     NULL, or fn(x, col) turning the numbers the row of the
#             column's type encodes into those the trees see (the ranks of
#             index codes);
#   note      NULL, or fn(col) saying why a fit chose this reading, for
#             velmora_columns();
#   check     fn(col, grid) telling whether the stored step, origin and
#             atoms fit the kind (`grid`: a finite positive step and a
#             finite origin).
# Rows of the types a column can have also give: `number` (plain numbers:
# a step may be given, and 0 may be a floor), `levels` (fn(v) giving a
# categorical column's levels), `cover` (fn(col), the support of a coded
# column's cells), `labels` (fn(col), codes named by what they stand for)
# and `unit_step` (the step a column of that type is recorded on unless
# told otherwise).

coded_levels <- c("factor", "ordered", "character")

kind_row <- function(name, stored, types, natural = character(), mass = FALSE,
                     coded = FALSE, number = FALSE, spread = NULL, cell = NULL,
                     decode = NULL, encode = NULL, restore = NULL,
                     describe = NULL, levels = NULL, cover = NULL,
                     labels = NULL, unit_step = NA_real_, reads = NULL,
                     note = NULL, check) {
  list(
    name = name, stored = stored, types = types, natural = natural,
    mass = mass, coded = coded, number = number, spread = spread, cell = cell,
    decode = decode, encode = encode, restore = restore, describe = describe,
    levels = levels, cover = cover, labels = labels, unit_step = unit_step,
    reads = reads, note = note, check = check
  )
}

# A value carrying mass is spread uniformly over its grid cell.
spread_on_grid <- list(pass = 1L, fn = function(v, col, u) {
  cell_centre(v, col) + col$step * (u - 0.5)
})

grid_cell <- function(x, col) {
  list(centre = cell_centre(x, col), width = rep(col$step, length(x)))
}

decode_on_grid <- function(x, col) restore_type(cell_centre(x, col), col)

describe_step <- function(col) paste0("step ", format(col$step))

# Columns whose values are kept in `codes` (index codes, and whole numbers
# read as categories): the trees see each value's rank, step 1 from 0.
coded_values_cover <- function(col) c(0.5, length(col$codes) + 0.5)
coded_values_labels <- function(col) {
  stats::setNames(seq_along(col$codes), format_step(col$codes))
}
coded_values_check <- function(col, grid) {
  identical(col$step, 1) && identical(col$origin, 0) &&
    length(col$atoms$value) == 0L && is.double(col$codes) &&
    length(col$codes) >= 2L && all(is.finite(col$codes)) &&
    !is.unsorted(col$codes, strictly = TRUE)
}

column_kinds <- list(
  continuous = kind_row(
    "continuous", "continuous", c("double", "integer"),
    natural = "double", number = TRUE,
    encode = function(v, col, name, arg) encode_number(v, name, arg, ""),
    restore = function(x, col) x,
    check = function(col, grid) length(col$atoms$value) == 0L
  ),
  recorded = kind_row(
    "recorded", "recorded", c("double", "Date", "POSIXct", "difftime"),
    spread = list(pass = 2L, fn = function(v, col, u) spread_recorded(v, col, u)),
    cell = function(x, col) recorded_cell(x, col),
    decode = function(x, col) restore_type(snap_recorded(x, col), col),
    describe = function(col) describe_recorded(col),
    # A grid, atoms, or both: atoms off a grid leave step and origin NA.
    check = function(col, grid) {
      grid || (is.na(col$step) && is.na(col$origin) &&
        length(col$atoms$value) > 0L)
    }
  ),
  count = kind_row(
    "count", "discrete", c("integer", "double", "Date", "POSIXct", "difftime"),
    natural = "integer", mass = TRUE, number = TRUE, spread = spread_on_grid,
    cell = grid_cell, decode = decode_on_grid,
    encode = function(v, col, name, arg) encode_number(v, name, arg, ""),
    restore = function(x, col) {
      as.integer(pmin(pmax(x, -.Machine$integer.max), .Machine$integer.max))
    },
    describe = function(col) {
      if (col$type != "integer") {
        describe_step(col)
      } else if (col$step == 1) {
        "integer"
      } else {
        paste0("integer, step ", format(col$step))
      }
    },
    check = function(col, grid) grid && length(col$atoms$value) == 0L
  ),
  # Index codes: a few numeric values far apart on their grid (a district
  # index, a coded answer). The trees see each code's rank, with step 1 from
  # 0, as they see a factor's levels, so that draws fall only on the codes
  # the column has and a value between codes has no mass. The values are
  # kept in the column's `codes`.
  codes = kind_row(
    "codes", "codes", c("integer", "double"), mass = TRUE,
    spread = spread_on_grid, cell = grid_cell,
    decode = function(x, col) {
      restore_type(col$codes[pmin(pmax(round(x), 1), length(col$codes))], col)
    },
    reads = function(x, col) encode_codes(x, col),
    note = function(col) {
      "a few values far apart on their grid: drawn only on them"
    },
    describe = function(col) {
      paste0(length(col$codes), " codes from ", format_step(col$codes[1L]),
             " to ", format_step(col$codes[length(col$codes)]))
    },
    cover = coded_values_cover,
    labels = coded_values_labels,
    check = coded_values_check
  ),
  # Whole numbers of very few values (0/1, 1/2/3) read as categories
  # (categories.R). As for index codes, the trees
  # see each value's rank, with step 1 from 0, and the values are kept in
  # the column's `codes`; draws give the values in the column's own type.
  categories = kind_row(
    "categorical", "categories", c("integer", "double"), mass = TRUE,
    coded = TRUE, spread = spread_on_grid, cell = grid_cell,
    decode = function(x, col) {
      restore_type(col$codes[pmin(pmax(round(x), 1), length(col$codes))], col)
    },
    reads = function(x, col) encode_codes(x, col),
    describe = function(col) {
      paste0(col$type, ", ", length(col$codes), " values as categories")
    },
    note = function(col) {
      paste0(length(col$codes), " whole values read as categories")
    },
    cover = coded_values_cover,
    labels = coded_values_labels,
    check = coded_values_check
  ),
  categorical = kind_row(
    "categorical", "discrete", coded_levels,
    natural = coded_levels, mass = TRUE, coded = TRUE,
    spread = spread_on_grid, cell = grid_cell, decode = decode_on_grid,
    encode = function(v, col, name, arg) encode_levels(v, col, name, arg),
    restore = function(x, col) {
      value <- col$levels[pmin(pmax(x, 1), length(col$levels))]
      if (col$type == "character") {
        return(value)
      }
      factor(value, levels = col$levels, ordered = col$type == "ordered",
             exclude = NULL)
    },
    describe = function(col) {
      paste0(col$type, ", ", length(col$levels), " levels")
    },
    levels = function(v) if (is.factor(v)) levels(v) else sort(unique(v[!is.na(v)])),
    cover = function(col) c(0.5, length(col$levels) + 0.5),
    labels = function(col) stats::setNames(seq_along(col$levels), col$levels),
    check = function(col, grid) grid && length(col$atoms$value) == 0L
  ),
  logical = kind_row(
    "logical", "discrete", "logical",
    natural = "logical", mass = TRUE, coded = TRUE,
    spread = spread_on_grid, cell = grid_cell, decode = decode_on_grid,
    encode = function(v, col, name, arg) encode_number(v, name, arg, " or logical"),
    restore = function(x, col) pmin(pmax(x, 0), 1) == 1,
    describe = function(col) "logical",
    cover = function(col) c(-0.5, 1.5),
    labels = function(col) c("FALSE" = 0, "TRUE" = 1),
    check = function(col, grid) grid && length(col$atoms$value) == 0L
  ),
  date = kind_row(
    "date", "continuous", "Date", natural = "Date",
    decode = function(x, col) restore_type(x, col),
    encode = function(v, col, name, arg) encode_time(v, col, name, arg),
    restore = function(x, col) structure(x, class = "Date"),
    # A Date is a day.
    unit_step = 1,
    check = function(col, grid) length(col$atoms$value) == 0L
  ),
  time = kind_row(
    "time", "continuous", "POSIXct", natural = "POSIXct",
    decode = function(x, col) restore_type(x, col),
    encode = function(v, col, name, arg) encode_time(v, col, name, arg),
    restore = function(x, col) {
      structure(x, class = c("POSIXct", "POSIXt"), tzone = col$tz)
    },
    check = function(col, grid) length(col$atoms$value) == 0L
  ),
  difftime = kind_row(
    "difftime", "continuous", "difftime", natural = "difftime",
    decode = function(x, col) restore_type(x, col),
    encode = function(v, col, name, arg) encode_time(v, col, name, arg),
    restore = function(x, col) structure(x, class = "difftime", units = col$units),
    check = function(col, grid) length(col$atoms$value) == 0L
  ),
  constant = kind_row(
    "constant", "constant",
    c("double", "integer", "logical", coded_levels, "Date", "POSIXct", "difftime"),
    decode = function(x, col) restore_type(rep(col$origin, length(x)), col),
    describe = function(col) format_value(decode_column(col$origin, col)),
    check = function(col, grid) {
      is.finite(col$origin) && length(col$atoms$value) == 0L
    }
  )
)

column_type_names <- unique(unlist(lapply(column_kinds, `[[`, "natural")))

# The row of the kind a column of `type` takes unless told otherwise.
# Every predict() asks this once per column as it encodes the rows, so the
# row of each type is looked up once per session.
type_kind <- function(type) {
  if (is.character(type) && length(type) == 1L && !is.na(type) && nzchar(type)) {
    row <- type_memory[[type]]
    if (is.null(row)) {
      row <- find_type_kind(type)
      if (!is.null(row)) type_memory[[type]] <- row
    }
    return(row)
  }
  find_type_kind(type)
}

type_memory <- new.env(parent = emptyenv())

find_type_kind <- function(type) {
  for (row in column_kinds) {
    if (type %in% row$natural) {
      return(row)
    }
  }
  NULL
}

# The row of a stored column descriptor, from its stored kind and type; NULL
# when no kind holds that pair.
#
# Every predict() asks this several times per column, so the row of each
# pair of strings is looked up once per session (the kind is compared with
# its attributes, the type without, as below).
column_kind_of <- function(col) {
  kind <- col$kind
  type <- col$type
  if (is.character(kind) && length(kind) == 1L && !is.na(kind) &&
      is.character(type) && length(type) == 1L && !is.na(type) &&
      is.null(attributes(kind))) {
    key <- paste0(kind, "\r", type)
    row <- kind_memory[[key]]
    if (is.null(row)) {
      row <- find_column_kind(col)
      # A pair no kind holds is looked for again: it is an error path.
      if (!is.null(row)) kind_memory[[key]] <- row
    }
    return(row)
  }
  find_column_kind(col)
}

kind_memory <- new.env(parent = emptyenv())

find_column_kind <- function(col) {
  for (row in column_kinds) {
    if (identical(row$stored, col$kind) && isTRUE(col$type %in% row$types)) {
      return(row)
    }
  }
  NULL
}

# The rows of a list of descriptors.
column_kind_rows <- function(columns) lapply(columns, column_kind_of)

# The rows of the type and of the kind of every column of a set, looked up
# once for each set of columns: every predict() encodes its rows with them,
# and a loop of calls meets the same set again.
column_rows <- function(columns) {
  if (identical(columns, column_rows_memory$columns)) {
    return(column_rows_memory$rows)
  }
  rows <- list(
    types = lapply(columns, function(col) type_kind(col$type)),
    kinds = column_kind_rows(columns)
  )
  column_rows_memory$columns <- columns
  column_rows_memory$rows <- rows
  rows
}

column_rows_memory <- new.env(parent = emptyenv())

# One field of the row of each column, as a vector.
kind_field <- function(columns, field) {
  vapply(columns, function(col) isTRUE(column_kind_of(col)[[field]]), logical(1))
}

# Numbers in a column's units back in its class.
restore_type <- function(x, col) type_kind(col$type)$restore(x, col)

# A user's value in the numbers the trees see: as the row of its type
# encodes it, then as the row of its kind reads those numbers.
# `type_row` and `kind_row` are the rows of the column's type and kind, when
# the caller has them.
encode_column <- function(v, col, name, arg, type_row = type_kind(col$type),
                          kind_row = column_kind_of(col)) {
  # A column of nothing but NA (logical, as `x$col <- NA` leaves it) is
  # missing whatever its type.
  if (is.logical(v) && !is.factor(v) && length(v) && all(is.na(v))) {
    return(rep(NA_real_, length(v)))
  }
  x <- type_row$encode(v, col, name, arg)
  reads <- kind_row$reads
  if (is.null(reads)) x else reads(x, col)
}

# Values of a codes column as the ranks of their codes. A value that is not
# one of the codes has no cell: it is infinite, and its mass is 0.
encode_codes <- function(v, col) {
  codes <- col$codes
  eps <- recorded_noise * max(abs(codes))
  i <- findInterval(v, codes, all.inside = TRUE)
  low <- abs(v - codes[i]) <= eps
  high <- abs(v - codes[i + 1L]) <= eps
  out <- ifelse(low, i, ifelse(high, i + 1, Inf))
  out[is.na(v)] <- NA_real_
  as.double(out)
}

decode_column <- function(x, col) {
  decode <- column_kind_of(col)$decode
  if (is.null(decode)) x else decode(x, col)
}

# Whether draws of a column need decoding into values.
is_decoded_column <- function(columns) {
  vapply(columns, function(col) !is.null(column_kind_of(col)$decode), logical(1))
}

# Values carrying mass: counts, codes, categories and logicals.
is_mass_column <- function(columns) kind_field(columns, "mass")

# Codes of levels or of FALSE/TRUE.
is_coded_column <- function(columns) kind_field(columns, "coded")

# Columns whose cells always cover their values and nothing else: levels,
# FALSE/TRUE and the ranks of index codes.
is_covered_column <- function(columns) {
  vapply(columns, function(col) !is.null(column_kind_of(col)$cover), logical(1))
}

# Columns whose values stand for cells: values carrying mass and recorded
# ones.
is_cell_column <- function(columns) {
  vapply(columns, function(col) !is.null(column_kind_of(col)$cell), logical(1))
}

# The kinds a column of `type` can be read as.
kinds_for_type <- function(type) {
  unique(vapply(Filter(function(row) type %in% row$types, column_kinds),
                function(row) row$name, ""))
}

# The row of the kind `name` (as velmora_columns() shows it) that a column
# of `type` takes, or NULL: categories of levels and of numbers share a
# name.
kind_named <- function(name, type) {
  for (row in column_kinds) {
    if (identical(row$name, name) && type %in% row$types) {
      return(row)
    }
  }
  NULL
}

# The number of values of a coded column, and the code of its first one.
coded_level_count <- function(col) {
  if (col$type == "logical") 2L else if (length(col$codes)) length(col$codes) else length(col$levels)
}

coded_first <- function(col) if (col$type == "logical") 0 else 1

# Whether a column is a point mass, kept out of the trees.
is_point_column <- function(columns) {
  vapply(columns, function(col) identical(column_kind_of(col)$name, "constant"),
         logical(1))
}


# Index codes: a numeric column of a few values far apart on its grid, such
# as a district index 1 to 8 and 24, or an answer coded 1, 5 and 9. Read as
# a count, its cells between the codes get mass from their neighbours, and
# draws invent codes no row has (a district 13). Read as codes, the trees
# see the rank of each code with step 1 from 0, its cells cover the ranks
# and nothing else, and draws fall only on the codes the column has; a value
# between codes has no mass.
#
# A count of consecutive values (0, 1, 2, 3) is not codes: its grid has no
# gap, and a value beyond the sample is unlikely rather than impossible. Nor
# is a column with a code of few rows, which a sample shows only by chance:
# the other values near it could as well turn up.

# The codes of the numeric values `v` recorded on a grid of `step`, or NULL
# when they are not index codes.
index_codes <- function(v, step) {
  v <- as.double(v)
  if (!is.finite(step) || length(v) == 0L || anyNA(v)) {
    return(NULL)
  }
  m <- distinct_counts(v)
  k <- length(m$value)
  if (k < 2L || k > codes_max_values || min(m$count) < codes_min_rows) {
    return(NULL)
  }
  if (max(diff(m$value)) < codes_min_gap * step * (1 - grid_tolerance)) {
    return(NULL)
  }
  m$value
}

# A descriptor as codes, when its values are index codes; else as it was.
codes_column <- function(info, v) {
  if (!type_kind(info$type)$number || is.na(info$step)) {
    return(info)
  }
  codes <- index_codes(v, info$step)
  if (is.null(codes)) {
    return(info)
  }
  as_codes_column(info, codes)
}

as_codes_column <- function(info, codes) {
  info$kind <- "codes"
  info$discrete <- TRUE
  info$step <- 1
  info$origin <- 0
  info$atoms <- no_atoms()
  info$codes <- as.double(codes)
  info
}

codes_message <- function(columns) {
  several <- length(columns) > 1L
  shown <- vapply(columns, function(col) {
    paste(format_step(signif(col$codes, 15)), collapse = ", ")
  }, character(1))
  paste0(
    "Column", if (several) "s " else " ",
    paste0("\"", names(columns), "\" (", shown, ")", collapse = "; "),
    if (several) " hold" else " holds", " a few values far apart: ",
    if (several) "each is" else "it is", " read as index codes, and ",
    "simulate() draws only those values. Give the column's step in `step` ",
    "to read it as a count."
  )
}

# Whole numbers of very few values as categories: an indicator coded 0/1, a
# class 1/2/3, the number of cylinders 4/6/8. Read as a count, such a column
# is a density spread over cells of width 1, and the trees and the base
# treat it as one more measurement. Read as categories, its values are
# levels: the table of the categorical columns and the mixture conditioned
# on them (layer_table.R, layer_mixture.R) take it in, and its cells cover
# its values and nothing else. Draws give back the values in the column's
# own type: an integer column stays integer, a double column double.
#
# Which reading pays depends on the table: on held-out rows, reading every
# column of 2 and 3 values as categories gained on mtcars, changed nothing
# on birthwt and Boston and lost 0.8 nats a row on infert
# (bench/categories.R). No bar on the number of values gained everywhere,
# so each column of at most `category_max_values` values is weighed on
# held-out rows (category_choice.R); velmora_columns() offers the reading
# as kind "categorical" for any whole-number column, and a fit reads it so
# when the table says it.

# Whether the numbers `v` are whole, hold from 2 to `category_max_values`
# distinct values, and are finite where present.
is_few_valued <- function(v) {
  v <- as.double(v)
  v <- v[!is.na(v)]
  if (length(v) == 0L || any(!is.finite(v)) || any(v != round(v))) {
    return(FALSE)
  }
  k <- length(unique(v))
  k >= 2L && k <= category_max_values
}

# A descriptor read as categories of the values of `v`.
categories_column <- function(info, v) {
  values <- as.double(v)
  info$kind <- "categories"
  info$discrete <- TRUE
  info$step <- 1
  info$origin <- 0
  info$atoms <- no_atoms()
  info$codes <- sort(unique(values[is.finite(values)]))
  info
}

categories_message <- function(columns) {
  several <- length(columns) > 1L
  shown <- vapply(columns, function(col) {
    paste(format_step(col$codes), collapse = ", ")
  }, character(1))
  paste0(
    "Column", if (several) "s " else " ",
    paste0("\"", names(columns), "\" (", shown, ")", collapse = "; "),
    if (several) " hold" else " holds", " at most ", category_max_values,
    " whole values, and held-out rows fit better with ",
    if (several) "each" else "it", " read as categories (see the note of ",
    "velmora_columns()): simulate() draws only those values, as numbers. ",
    "Give the column's step in `step` to read it as a count."
  )
}

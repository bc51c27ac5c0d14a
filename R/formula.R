# The formula interface of velmora(): `~ a + b` names the columns of `data`
# to fit, `~ .` all of them. A density has no response, so the formula is
# one-sided, and its terms are column names: a transformed term such as
# log(a) would come back from simulate() as a column named "log(a)" that no
# data holds, and its density would be in the transformed units, so the
# transformation belongs in `data`.

# The columns of `data` that the one-sided formula `formula` names, as a
# plain data frame (or a matrix, for a matrix `data`), and the class of
# `data`, which simulate() follows.
formula_columns <- function(formula, data) {
  if (is.null(data)) {
    abort(
      "`data` is required with a formula: give the table whose columns the ",
      "formula names, as in `velmora(~ a + b, data = d)`."
    )
  }
  names <- if (is.data.frame(data)) names(data) else colnames(data)
  if (!(is.data.frame(data) || is.matrix(data)) || is.null(names)) {
    abort(
      "`data` must be a data frame, or a matrix with column names, when `x` ",
      "is a formula; not ", value_kind(data), "."
    )
  }
  if (length(formula) != 2L) {
    abort(
      "`x` must be a one-sided formula such as `~ a + b`: a density has no ",
      "response, so `", paste(deparse(formula[[2L]]), collapse = " "),
      "` on the left of `~` has no meaning. Write `~ ",
      paste(deparse(formula[[2L]]), collapse = " "), " + ...` to fit it too."
    )
  }
  # terms() reads only the names of `data`, to expand `.`.
  header <- as.data.frame(matrix(0, 0L, length(names),
                                 dimnames = list(NULL, names)))
  names(header) <- names
  tt <- tryCatch(
    stats::terms(formula, data = header),
    error = function(e) {
      abort("`x` is not a formula velmora can read: ", conditionMessage(e))
    }
  )
  labels <- attr(tt, "term.labels")
  if (length(attr(tt, "offset")) > 0L) {
    abort("`x` must not hold an offset(): its terms are column names.")
  }
  vars <- vapply(labels, function(label) {
    term <- str2lang(label)
    if (!is.name(term)) {
      abort(
        "`x` must name columns of `data` only; its term `", label, "` is ",
        "not a column name. Compute it as a column of `data` first (such as ",
        "`d$new <- ...`) and name that column."
      )
    }
    as.character(term)
  }, character(1), USE.NAMES = FALSE)
  if (length(vars) == 0L) {
    abort("`x` names no column of `data`: give at least one, or `~ .` for all.")
  }
  unknown <- setdiff(vars, names)
  if (length(unknown) > 0L) {
    abort(
      "`x` names ", if (length(unknown) > 1L) "columns " else "column ",
      paste0("\"", unknown, "\"", collapse = ", "), " that `data` lacks."
    )
  }
  x <- if (is.data.frame(data)) {
    # The columns themselves, without the subsetting method of the table's
    # class (a data.table reads a character `i` as a join).
    cols <- .subset(data, match(vars, names))
    names(cols) <- vars
    structure(cols, class = "data.frame",
              row.names = .set_row_names(nrow(data)))
  } else {
    data[, match(vars, names), drop = FALSE]
  }
  list(x = x, class = class(data))
}

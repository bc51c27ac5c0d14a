# Argument checks. They run in R before any native call so that a bad value is
# reported by name, in words, instead of surfacing as an opaque failure deep in
# the fit.

# The native matrices count their elements in 32 bits.
max_elements <- 4294967295

# Every error of the package is a classed condition: velmora_error, and one
# of velmora_error_argument (a bad argument), velmora_error_data (data that
# cannot be fitted or evaluated) or velmora_error_model (a model object that
# cannot be used), so that callers and tests match the class, not the words.
abort <- function(..., .class = "velmora_error_argument") {
  stop(structure(
    class = c(.class, "velmora_error", "error", "condition"),
    list(message = paste0(...), call = NULL)
  ))
}

abort_data <- function(...) {
  abort(..., .class = "velmora_error_data")
}

abort_model <- function(...) {
  abort(..., .class = "velmora_error_model")
}

# Warnings are classed the same way: velmora_warning, so that callers can
# muffle or catch them by class.
warn <- function(..., .class = NULL) {
  warning(structure(
    class = c(.class, "velmora_warning", "warning", "condition"),
    list(message = paste0(...), call = NULL)
  ))
}

describe_value <- function(x) {
  if (is.null(x)) {
    return("NULL")
  }
  if (length(x) != 1L) {
    return(sprintf("a %s vector of length %d", class(x)[1L], length(x)))
  }
  if (is.character(x)) {
    return(sprintf("\"%s\"", x))
  }
  format(x)
}

format_interval <- function(lower, upper, lower_open, upper_open) {
  if (is.infinite(upper)) {
    return(sprintf("%s %s", if (lower_open) ">" else ">=", format(lower)))
  }
  if (is.infinite(lower)) {
    return(sprintf("%s %s", if (upper_open) "<" else "<=", format(upper)))
  }
  sprintf(
    "in %s%s, %s%s",
    if (lower_open) "(" else "[", format(lower),
    format(upper), if (upper_open) ")" else "]"
  )
}

check_number <- function(x, arg, lower = -Inf, upper = Inf,
                         lower_open = FALSE, upper_open = FALSE,
                         finite = TRUE) {
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) &&
    (!finite || is.finite(x))
  if (ok) {
    ok <- (if (lower_open) x > lower else x >= lower) &&
      (if (upper_open) x < upper else x <= upper)
  }
  if (!ok) {
    range <- if (is.infinite(lower) && is.infinite(upper)) {
      ""
    } else {
      paste0(" ", format_interval(lower, upper, lower_open, upper_open))
    }
    abort(
      "`", arg, "` must be a single ", if (finite) "finite " else "",
      "number", range, ", not ", describe_value(x), "."
    )
  }
  as.double(x)
}

check_whole <- function(x, arg, lower, upper = .Machine$integer.max) {
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) && is.finite(x) &&
    x == round(x) && x >= lower && x <= upper
  if (!ok) {
    abort(
      "`", arg, "` must be a single whole number ",
      if (upper >= .Machine$integer.max) {
        sprintf(">= %d", as.integer(lower))
      } else {
        sprintf("between %d and %d", as.integer(lower), as.integer(upper))
      },
      ", not ", describe_value(x), "."
    )
  }
  as.integer(x)
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    abort("`", arg, "` must be TRUE or FALSE, not ", describe_value(x), ".")
  }
  x
}

# The tuning values the fitting routine takes, checked and in routine order.
check_tuning <- function(split_prob, lr_decay, max_depth, n_trees_marginal,
                         n_trees_joint, learning_rate, min_obs, n_bins,
                         train_fraction, improvement_threshold, window_size,
                         verbose) {
  list(
    split_prob = check_number(split_prob, "split_prob", 0, 1, TRUE, TRUE),
    lr_decay = check_number(lr_decay, "lr_decay", 0),
    max_depth = check_whole(max_depth, "max_depth", 0L, 1000L),
    n_trees_marginal = check_whole(n_trees_marginal, "n_trees_marginal", 0L),
    n_trees_joint = check_whole(n_trees_joint, "n_trees_joint", 0L),
    learning_rate = check_number(learning_rate, "learning_rate", 0, 1, TRUE, TRUE),
    min_obs = check_whole(min_obs, "min_obs", 1L),
    n_bins = check_whole(n_bins, "n_bins", 2L, 4096L),
    train_fraction = check_number(train_fraction, "train_fraction", 0, 1, TRUE),
    improvement_threshold = check_number(
      improvement_threshold, "improvement_threshold",
      finite = FALSE
    ),
    window_size = check_whole(window_size, "window_size", 2L, 1000000L),
    verbose = check_flag(verbose, "verbose")
  )
}

# What a value is, for a message: the type of a matrix's values (a
# character matrix is not a numeric one), else its class.
value_kind <- function(x) {
  if (is.matrix(x)) {
    paste0("a ", typeof(x), " matrix")
  } else {
    class(x)[1L]
  }
}

# Names the first missing or infinite value so the user can find it. In a
# column named among `categories` (factors, characters) a missing value can
# be kept as a category, and the message says how.
check_finite <- function(x, arg, categories = character()) {
  # The range is NA or infinite exactly when some value is; it needs no
  # matrix of flags as large as the data.
  if (length(x) == 0L || all(is.finite(range(x)))) {
    return(invisible(x))
  }
  bad <- !is.finite(x)
  n_bad <- sum(bad)
  if (n_bad > 0L) {
    # Report the first bad value in reading order (by row), as a user scans it.
    where <- which(bad, arr.ind = TRUE)
    first <- where[order(where[, 1L], where[, 2L])[1L], ]
    col <- colnames(x)[first[2L]]
    abort_data(
      "`", arg, "` has ", n_bad, " missing or infinite value",
      if (n_bad > 1L) "s" else "", "; the first is in row ", first[1L],
      ", column ", if (is.null(col)) first[2L] else paste0("\"", col, "\""),
      if (!is.null(col) && col %in% categories) {
        paste0("; to keep missing values of \"", col, "\" as a category of ",
               "their own, give it an NA level with addNA()")
      },
      "."
    )
  }
  invisible(x)
}

check_size <- function(n, d, what) {
  if (as.double(n) * d > max_elements) {
    abort_data(
      what, " would hold ", format(as.double(n) * d, big.mark = ","), " values (",
      format(n, big.mark = ","), " rows x ", d, " columns); the native ",
      "library holds at most 4,294,967,295 values in one matrix."
    )
  }
  invisible(TRUE)
}

# TRUE when `n` rows leave at least one row to grow the trees and, below
# a `train_fraction` of 1, at least one to hold out.
train_size_ok <- function(n, train_fraction) {
  n_train <- floor(n * train_fraction)
  n_train >= 1 && (train_fraction >= 1 || n - n_train >= 1)
}

# The smallest number of rows that train_size_ok() accepts. Both conditions
# hold for every n from some point on, but not for every n above a first
# success (floor() jumps), so the first n from which they always hold is the
# one to state: it is below 2 / min(tf, 1 - tf) + 2.
min_train_rows <- function(train_fraction) {
  top <- ceiling(2 / min(train_fraction, if (train_fraction < 1) 1 - train_fraction else 1)) + 2
  ok <- vapply(seq_len(top), train_size_ok, logical(1), train_fraction = train_fraction)
  bad <- which(!ok)
  if (length(bad)) max(bad) + 1L else 1L
}

check_train_size <- function(n, train_fraction) {
  if (!train_size_ok(n, train_fraction)) {
    need <- min_train_rows(train_fraction)
    n_train <- floor(n * train_fraction)
    abort_data(
      "`x` has too few rows (", n, ") for `train_fraction` = ",
      format(train_fraction), ": ",
      if (n_train < 1) {
        "no row would be used to grow the trees"
      } else {
        "no row would be held out"
      },
      ". velmora needs at least ", need, " row", if (need != 1L) "s",
      " with this `train_fraction`; use more rows",
      if (train_fraction < 1) ", or `train_fraction = 1`" else "", "."
    )
  }
  invisible(floor(n * train_fraction))
}

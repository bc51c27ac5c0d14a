# The generics of package stats that R users call on any fitted model:
# logLik(), nobs(), update(), getCall() and format(); and AIC(), BIC(),
# coef(), fitted() and deviance(), which have no meaning for this model and
# say so rather than return NULL or NA silently.

# ---- training rows ---------------------------------------------------------------

# The rows of `x` as the model keeps them: a double matrix in the fitted
# column order (constant columns left out), coded as the fit codes them.
keep_training_rows <- function(x) {
  storage.mode(x) <- "double"
  x
}

# The training rows of a checked model, or an error saying that `what`
# needs `newdata`. A model that predates `training_rows` but kept every row
# in its subsample (fits of at most 2,000 rows) has them there.
training_rows <- function(object, what) {
  rows <- object$training_rows
  if (is.null(rows) && is.matrix(object$sample) &&
      nrow(object$sample) == object$n_obs) {
    rows <- object$sample
  }
  if (is.null(rows)) {
    abort(
      what, " scores the training rows, and this model holds none (it was ",
      "read by velmora_load() from a file saved without them, or fitted by ",
      "an earlier version of velmora): pass the rows as `newdata`."
    )
  }
  if (!is.double(rows) || !is.matrix(rows) || nrow(rows) != object$n_obs ||
      ncol(rows) != object$n_vars) {
    abort_model(
      "The velmora model is damaged: `training_rows` must be a double ",
      "matrix of ", object$n_obs, " rows and ", object$n_vars, " columns."
    )
  }
  rows
}

# The error of a generic that has no meaning for this model, saying what
# to use instead. Its class says what it is, beside velmora_error_argument.
abort_no_meaning <- function(...) {
  abort(..., .class = c("velmora_error_no_meaning", "velmora_error_argument"))
}

# ---- likelihood ------------------------------------------------------------------

#' Log-likelihood of a fitted model, and why it has no AIC
#'
#' `logLik()` sums the log densities that [predict.velmora()] gives: at the
#' training rows kept in the model, or at the rows of `newdata`, the
#' held-out log-likelihood by which models are best compared. `nobs()` is
#' the number of training rows.
#'
#' @section No parameter count:
#' The result has `df = NA`, and `AIC()` and `BIC()` are errors (of class
#' `velmora_error_no_meaning`). A penalty on the number of parameters
#' comes from likelihood theory for a fixed family of densities fitted by
#' maximum likelihood. A velmora model is not one: its trees are grown at
#' random, each split shrunk by the learning rate, and the number of trees
#' is chosen by their improvement on held-out rows. Counting its tree nodes
#' would give a number, not the degrees of freedom of that theory, and an
#' AIC built on it would be a penalty of no known meaning. The training
#' log-likelihood itself is optimistic, as for any flexible fit; compare
#' models by `logLik(fit, newdata = held_out)` on rows neither was fitted
#' to (the base choice of [velmora()] does just that).
#'
#' @section Other generics:
#' `coef()`, `fitted()` and `deviance()` are errors of the same class
#' rather than the silent `NULL` of their default methods: the model has
#' no coefficients (its trees are in the `members` of its `components`, described by
#' [summary.velmora()]); the fitted log densities of the training rows are
#' `predict(fit)`, their residual coordinates [residuals.velmora()]; and
#' there is no saturated model to measure a deviance from, while `-2 *
#' logLik(fit)` is at hand.
#'
#' @param object A `"velmora"` object.
#' @param newdata Rows to score, as for [predict.velmora()], or `NULL` (the
#'   default) for the training rows. A model read by [velmora_load()] from
#'   a file saved without its training rows, or fitted by an earlier
#'   version of velmora (to more than 2,000 rows), has none: then
#'   `newdata` is needed (an error of class `velmora_error_argument`
#'   otherwise).
#' @param ... Passed to [predict.velmora()] (`cell_points`, `chunk_size`);
#'   for `AIC()` and `BIC()`, ignored.
#' @param k Unused: `AIC()` is an error.
#' @return `logLik()`: an object of class `"logLik"`, the sum of the log
#'   densities, with attributes `nobs` (the number of rows scored) and `df`
#'   (`NA`, see No parameter count). It is `-Inf` when a row lies outside
#'   the support, and `NA` when a row of `newdata` has a missing value.
#'   `nobs()`: the number of training rows, an integer.
#' @seealso [predict.velmora()] for the log density of each row.
#' @importFrom stats logLik
#' @export
#' @examples
#' fit <- velmora(faithful[1:200, ], n_trees_joint = 50)
#' logLik(fit)
#' nobs(fit)
#' # Held out: the rows the model was not fitted to.
#' held_out <- logLik(fit, newdata = faithful[201:272, ])
#' held_out
#' as.numeric(held_out) / attr(held_out, "nobs")
#' # No parameter count, so no AIC:
#' tryCatch(AIC(fit), velmora_error_no_meaning = conditionMessage)
logLik.velmora <- function(object, newdata = NULL, ...) {
  object <- check_model(object)
  values <- if (is.null(newdata)) {
    training_rows(object, "logLik() without `newdata`")
    stats::predict(object, ...)
  } else {
    stats::predict(object, newdata, ...)
  }
  structure(sum(values), nobs = length(values), df = NA_real_,
            class = "logLik")
}

#' @rdname logLik.velmora
#' @importFrom stats nobs
#' @export
nobs.velmora <- function(object, ...) {
  object <- check_model(object)
  as.integer(object$n_obs)
}

#' @rdname logLik.velmora
#' @importFrom stats AIC
#' @export
AIC.velmora <- function(object, ..., k = 2) {
  abort_no_df("AIC()")
}

#' @rdname logLik.velmora
#' @importFrom stats BIC
#' @export
BIC.velmora <- function(object, ...) {
  abort_no_df("BIC()")
}

abort_no_df <- function(what) {
  abort_no_meaning(
    what, " needs the number of free parameters of the model, and a velmora ",
    "model has none in the sense of likelihood theory: its trees are grown ",
    "at random and their number is chosen on held-out rows, so a count of ",
    "tree nodes is no degrees of freedom. Compare models by their held-out ",
    "log-likelihood, `logLik(fit, newdata = held_out)`."
  )
}

#' @rdname logLik.velmora
#' @importFrom stats coef
#' @export
coef.velmora <- function(object, ...) {
  abort_no_meaning(
    "coef(): a velmora model has no coefficients. Its trees are in the ",
    "`members` of `object$components`; summary() describes them, and ",
    "`object$variable_importance` ranks the variables."
  )
}

#' @rdname logLik.velmora
#' @importFrom stats fitted
#' @export
fitted.velmora <- function(object, ...) {
  abort_no_meaning(
    "fitted(): a density model fits no values of a response. The log ",
    "densities of the training rows are `predict(fit)`, their residual ",
    "coordinates `residuals(fit)`."
  )
}

#' @rdname logLik.velmora
#' @importFrom stats deviance
#' @export
deviance.velmora <- function(object, ...) {
  abort_no_meaning(
    "deviance(): a density model has no saturated model to measure a ",
    "deviance from. Use `-2 * as.numeric(logLik(fit))`, or with held-out ",
    "rows `logLik(fit, newdata = ...)`."
  )
}

# ---- format ------------------------------------------------------------------------

#' One line describing a fitted model
#'
#' @param x A `"velmora"` object.
#' @param ... Unused.
#' @return One string, such as `"<velmora: 2 variables, 272 rows, base
#'   none, 120 trees>"`: the numbers of variables and training rows, the
#'   base (for a blend of two bases, both with their weights), and the kept
#'   trees summed over the fits (with their number when there are several).
#' @export
#' @examples
#' fit <- velmora(faithful, n_trees_joint = 50)
#' format(fit)
format.velmora <- function(x, ...) {
  x <- check_model(x, "x")
  components <- model_components(x)
  labels <- vapply(components, function(k) components_label(list(k)),
                   character(1))
  base <- if (length(components) == 1L) {
    labels
  } else {
    weights <- format(component_weights(components), digits = 2)
    paste0("blend of ", paste0(labels, " (", weights, ")", collapse = " and "))
  }
  trees <- sum(vapply(components, function(k) {
    component_trees(k, x$n_vars)[["all"]]
  }, numeric(1)))
  fits <- length(components[[1L]]$members) * length(components)
  plural <- function(n, word) paste0(n, " ", word, if (n != 1) "s")
  paste0(
    "<velmora: ", plural(x$n_vars, "variable"), ", ", plural(x$n_obs, "row"),
    ", base ", base, ", ", plural(trees, "tree"),
    if (fits > 1L) paste0(" in ", fits, " fits"), ">"
  )
}

# ---- call and update -----------------------------------------------------------------

#' Fit a model again with changed arguments
#'
#' `update(fit, base = "none")` calls [velmora()] again with the arguments
#' of the call that fitted `fit`, changed or added as given, as
#' [stats::update()] does for other models. `getCall()` gives that call.
#'
#' The model keeps its call as text, never as a call (see the element
#' `call` of [velmora()]): `getCall()` parses it, which runs nothing. Then
#' `update()` evaluates it in the environment it is called from, so the
#' data must be there under the name they had in the call: a model fitted
#' by `velmora(d)` is updated with the `d` in scope at the time of the
#' update, whatever it holds then.
#'
#' Evaluating a call runs the code it holds, and a model may come from a
#' file. So `update()` evaluates only calls to `velmora()` whose arguments
#' are names, constants, formulas and the building and indexing of data
#' (`c()`, `list()`, `cbind()`, `[`, `$`, `seq_len()`, arithmetic and
#' comparisons, and the like); for any other call it stops and names the
#' function. With `evaluate = FALSE` it returns the updated call, to
#' evaluate yourself when you trust it. A call saved by [velmora_save()]
#' without its data has its data arguments written `...` and cannot be
#' updated; a call longer than 1,000 characters (data typed into it) was
#' cut and cannot be parsed.
#'
#' @param object A `"velmora"` object; for `getCall()`, as `x`.
#' @param x A `"velmora"` object.
#' @param formula. For a model fitted with a formula (see Formula in
#'   [velmora()]), changes to it, as in [stats::update.formula()]: `~ . -
#'   b` drops the column `b`.
#' @param ... Arguments of [velmora()] to change or add, such as `base =
#'   "none"`; `name = NULL` removes one.
#' @param evaluate If `TRUE` (the default), fit the updated call; if
#'   `FALSE`, return it.
#' @return `update()`: the new `"velmora"` model, or the call with
#'   `evaluate = FALSE`. `getCall()`: the call, or `NULL` when the stored
#'   text does not parse.
#' @importFrom stats update
#' @export
#' @examples
#' d <- faithful[1:150, ]
#' fit <- velmora(d, n_trees_joint = 50)
#' getCall(fit)
#' fit2 <- update(fit, base = "none")
#' format(fit2)
#' fit3 <- velmora(~ ., data = d, n_trees_joint = 50)
#' update(fit3, ~ . - waiting, evaluate = FALSE)
update.velmora <- function(object, formula., ..., evaluate = TRUE) {
  object <- check_model(object)
  evaluate <- check_flag(evaluate, "evaluate")
  call <- getCall.velmora(object)
  if (is.null(call)) {
    abort(
      "update() cannot rebuild the call of this model: its text, \"",
      object$call, "\", does not parse (a call longer than 1,000 ",
      "characters is cut when stored). Call velmora() again."
    )
  }
  args <- as.list(call)[-1L]
  dots <- vapply(args, identical, logical(1), quote(...))
  if (any(dots)) {
    abort(
      "update() cannot rebuild the call of this model: it was saved without ",
      "its data (", paste0("`", names(args)[dots], "`", collapse = ", "),
      " written `...` by velmora_save()). Call velmora() again."
    )
  }
  if (!missing(formula.)) {
    x <- call$x
    if (!(is.call(x) && identical(x[[1L]], as.name("~")))) {
      abort(
        "`formula.` changes the formula of a model fitted with one, and ",
        "this model was fitted to `x = ",
        paste(deparse(x, width.cutoff = 60L, nlines = 1L), collapse = ""),
        "`; give the new data as `x = ...`."
      )
    }
    call$x <- update_one_sided(x, formula.)
  }
  extras <- match.call(expand.dots = FALSE)$...
  if (length(extras) > 0L &&
      (is.null(names(extras)) || !all(nzchar(names(extras))))) {
    abort(
      "update() takes the arguments of velmora() by name, such as ",
      "`base = \"none\"`."
    )
  }
  # What the caller types is the caller's code; what the model stored is
  # checked before it runs.
  parts <- as.list(call)
  if (evaluate) {
    tags <- names(parts)
    if (is.null(tags)) tags <- character(length(parts))
    check_call_runs(as.call(parts[!(tags %in% names(extras))]))
  }
  for (name in names(extras)) {
    # A NULL removes the argument, as in stats::update().
    parts[name] <- if (is.null(extras[[name]])) NULL else list(extras[[name]])
  }
  call <- as.call(parts)
  if (!evaluate) {
    return(call)
  }
  eval(call, parent.frame())
}

# The one-sided formula `old` (a call to `~`) changed by `new`, as a call:
# each `.` on the right of `new` stands for the right of `old`. Where `old`
# holds `.` itself (all columns of the data), stats::update.formula()
# cannot simplify without the data, and the `.` is put in parentheses.
update_one_sided <- function(old, new) {
  new <- stats::as.formula(new)
  out <- tryCatch(
    stats::update.formula(stats::as.formula(old), new),
    error = function(e) NULL
  )
  if (is.null(out)) {
    swap <- function(e) {
      if (identical(e, as.name("."))) return(call("(", old[[2L]]))
      if (is.call(e)) e[-1L] <- lapply(as.list(e)[-1L], swap)
      e
    }
    out <- new
    out[[length(out)]] <- swap(new[[length(new)]])
  }
  attributes(out) <- NULL
  out
}

#' @rdname update.velmora
#' @importFrom stats getCall
#' @export
getCall.velmora <- function(x, ...) {
  x <- check_model(x, "x")
  text <- x$call
  call <- if (is.character(text) && length(text) == 1L) {
    tryCatch(str2lang(text), error = function(e) NULL)
  }
  if (is.call(call)) call else NULL
}

# The functions a call may hold for update() to evaluate it: those that
# build or index data and do arithmetic, none of which reaches outside R.
call_safe_functions <- c(
  "~", "(", "{", "[", "[[", "$", "@", "+", "-", "*", "/", "^", "%%", "%/%",
  ":", "==", "!=", "<", ">", "<=", ">=", "&", "|", "!", "&&", "||", "::",
  "c", "list", "cbind", "rbind", "matrix", "data.frame", "as.matrix",
  "as.data.frame", "seq", "seq_len", "seq_along", "rep", "head", "tail",
  "names", "colnames", "setdiff", "union", "intersect", "nrow", "ncol",
  "subset", "log", "exp", "sqrt", "abs", "round", "factor", "as.numeric",
  "as.integer", "as.character", "as.factor", "as.Date", "is.na", "which",
  "velmora_columns"
)

# Refuses a call that is not to velmora() or holds a function outside
# call_safe_functions anywhere, naming it.
check_call_runs <- function(call) {
  fun <- call[[1L]]
  is_velmora <- identical(fun, as.name("velmora")) ||
    identical(fun, quote(velmora::velmora))
  if (!is_velmora) {
    abort(
      "update() evaluates calls to velmora() only, and the call of this ",
      "model is to `", paste(deparse(fun), collapse = ""), "`. Call ",
      "velmora() again, or evaluate `update(fit, evaluate = FALSE)` yourself ",
      "if you trust it."
    )
  }
  bad <- unsafe_function(as.list(call)[-1L])
  if (!is.null(bad)) {
    abort(
      "update() evaluates only calls whose arguments build or index data, ",
      "and the call of this model calls `", bad, "()`. Evaluate ",
      "`update(fit, ..., evaluate = FALSE)` yourself if you trust it, or ",
      "call velmora() again."
    )
  }
  invisible(call)
}

# The first function called in the expressions `exprs` (a list) that is
# not in call_safe_functions, or NULL. A function may be named only, as a
# string or a symbol; `pkg::name` counts as `name`.
unsafe_function <- function(exprs) {
  for (e in exprs) {
    if (!is.call(e)) next
    fun <- e[[1L]]
    if (is.call(fun) && identical(fun[[1L]], as.name("::")) &&
        length(fun) == 3L) {
      fun <- fun[[3L]]
    }
    name <- if (is.name(fun)) as.character(fun) else if (is.character(fun)) fun
    if (is.null(name) || !(name %in% call_safe_functions)) {
      return(if (is.null(name)) paste(deparse(fun), collapse = "") else name)
    }
    if (name == "::") next
    bad <- unsafe_function(as.list(e)[-1L])
    if (!is.null(bad)) return(bad)
  }
  NULL
}

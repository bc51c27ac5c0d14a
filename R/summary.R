#' Summarise a fitted density model
#'
#' @param object A `"velmora"` object.
#' @param ... Unused.
#'
#' @return An object of class `"summary.velmora"`, a list with
#'   \describe{
#'     \item{`stages`}{a data frame with one row per stage (the marginal
#'       stage of each variable, then the joint stage): the tree `attempts`
#'       made, the `trees` kept, the attempt `budget` and, when data were held
#'       out, the held-out `improvement` of the kept trees summed over the
#'       stage;}
#'     \item{`improvement`}{the total held-out improvement: the sum, over
#'       kept trees, of their mean log density on the held-out rows of their
#'       attempt. It estimates how much the model raises the mean log
#'       likelihood of new data above the uniform density on the support
#'       (in nats per observation). `NA` when nothing was held out;}
#'     \item{`importance`}{the variable importance, sorted decreasing;}
#'     \item{`columns`}{a data frame with one row per variable: its `type`
#'       in the data, whether it is `discrete`, the `step` (cell width) of a
#'       discrete column and its number of `levels` (0 unless a factor or
#'       character column);}
#'     \item{`n_obs`, `n_vars`, `n_trees`, `support`, `tuning`, `call`}{as in
#'       the model.}
#'   }
#' @export
#' @examples
#' fit <- velmora(faithful, n_trees_joint = 50)
#' summary(fit)
summary.velmora <- function(object, ...) {
  object <- check_model(object)
  d <- object$n_vars
  stage <- 0:d
  budget <- c(
    rep(object$tuning$n_trees_marginal, d),
    object$tuning$n_trees_joint
  )
  kept <- tabulate(object$tree_stage + 1L, nbins = d + 1L)
  stages <- data.frame(
    stage = c(paste("marginal:", object$var_names), "joint"),
    budget = budget,
    # Without held-out rows every improvement counts as 100, so a stage is cut
    # short only by a threshold above that, after its first attempt.
    attempts = if (object$tuning$improvement_threshold > 100) {
      pmin(budget, 1L)
    } else {
      budget
    },
    trees = kept,
    stringsAsFactors = FALSE
  )
  total <- NA_real_
  imp <- object$improvement
  if (!is.null(imp)) {
    stages$attempts <- tabulate(imp$stage + 1L, nbins = d + 1L)
    gain <- ifelse(imp$accepted, imp$improvement, 0)
    stages$improvement <- vapply(
      stage, function(s) sum(gain[imp$stage == s]), numeric(1)
    )
    total <- sum(stages$improvement)
  }
  structure(
    list(
      stages = stages,
      improvement = total,
      importance = sort(object$variable_importance, decreasing = TRUE),
      columns = column_table(model_columns(object)),
      n_obs = object$n_obs,
      n_vars = d,
      n_trees = length(object$trees),
      support = object$support,
      tuning = object$tuning,
      call = object$call
    ),
    class = "summary.velmora"
  )
}

#' @rdname summary.velmora
#' @param x A `"summary.velmora"` object.
#' @param digits Significant digits to print.
#' @export
print.summary.velmora <- function(x, digits = 4L, ...) {
  cat("Call:\n")
  print(x$call)
  cat(
    "\n", x$n_vars, " variable", if (x$n_vars > 1L) "s" else "", ", ",
    x$n_obs, " observations, ", x$n_trees, " trees\n",
    sep = ""
  )
  cat("\nTrees per stage:\n")
  print(x$stages, row.names = FALSE, digits = digits)
  if (!is.na(x$improvement)) {
    cat(sprintf(
      "\nHeld-out improvement: %s nats per observation\n",
      format(x$improvement, digits = digits)
    ))
  } else {
    cat("\nNo held-out improvement: every row grew the trees.\n")
  }
  if (any(x$columns$discrete)) {
    cat("\nDiscrete columns (cell width `step`):\n")
    disc <- x$columns[x$columns$discrete, , drop = FALSE]
    disc$levels[disc$levels == 0L] <- NA
    print(disc[c("column", "type", "step", "levels")], row.names = FALSE)
  }
  cat("\nVariable importance:\n")
  print(x$importance, digits = digits)
  cat("\nSupport:\n")
  print(x$support, digits = digits)
  invisible(x)
}

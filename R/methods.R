# The methods users call on a fitted model: print(), summary() and
# residuals(). Each enters the model through check_model().

#' @rdname velmora
#' @param ... Unused.
#' @export
print.velmora <- function(x, ...) {
  # print() hands back what it was given, not the form in which an older
  # model is read.
  given <- x
  x <- check_model(x, "x")
  members <- x$members
  stages <- unlist(lapply(members, function(m) m$tree_stage))
  n_trees <- length(stages)
  n_joint <- sum(stages == x$n_vars)
  discrete <- describe_discrete(x$columns)
  cat(
    "<velmora> density model of ", x$n_vars, " variable",
    if (x$n_vars > 1L) "s" else "", " fitted to ", x$n_obs, " observations\n",
    sep = ""
  )
  if (length(members) > 1L) {
    cat("Mixture of ", length(members), " equally weighted fits\n", sep = "")
  }
  for (line in layers_describe(x$base)) {
    cat(strwrap(paste0("Base: ", line), exdent = 2L), sep = "\n")
  }
  cat(
    "Trees: ", n_trees, " (", n_trees - n_joint, " marginal, ", n_joint,
    " joint)\n",
    sep = ""
  )
  if (!is.null(x$blend)) {
    cat(strwrap(paste0(
      "Blend: weight ", format(1 - x$blend$weight, digits = 3), " on this fit, ",
      format(x$blend$weight, digits = 3), " on a second with base ",
      base_label(x$blend$base), " (",
      sum(lengths(lapply(x$blend$members, function(m) m$tree_stage))),
      " trees)"
    ), exdent = 2L), sep = "\n")
  }
  if (length(discrete) > 0L) {
    cat(strwrap(
      paste0("Discrete: ", paste(discrete, collapse = ", ")),
      exdent = 2L
    ), sep = "\n")
  }
  other <- describe_other_columns(x)
  for (line in other) {
    cat(strwrap(line, exdent = 2L), sep = "\n")
  }
  gain <- mean(vapply(members, function(m) {
    imp <- m$improvement
    if (is.null(imp)) NA_real_ else sum(imp$improvement[imp$accepted])
  }, numeric(1)))
  if (!is.na(gain)) {
    cat(sprintf(
      "Held-out improvement: %.4g nats per observation%s\n", gain,
      if (length(members) > 1L) " (mean over fits)" else ""
    ))
  }
  invisible(given)
}


#' Summarise a fitted density model
#'
#' @param object A `"velmora"` object.
#' @param ... Unused.
#'
#' @return An object of class `"summary.velmora"`, a list with
#'   \describe{
#'     \item{`stages`}{a data frame with one row per stage (the marginal
#'       stage of each coordinate, then the joint stage; the coordinates are
#'       the variables, with principal axes `PC1`, `PC2`, ... in place of
#'       whitened ones): the attempt `budget` of one fit; the tree `attempts`
#'       made and the `trees` kept, summed over the fits; `budget_ended`, the
#'       number of fits in which the budget rather than the held-out rule
#'       ended the stage (every attempt made and the last one kept); and,
#'       when data were held out, the held-out `improvement` of the kept
#'       trees summed over the stage and averaged over the fits. For a blend
#'       of two bases (see the Base section of [velmora()]) these are the
#'       fits of the first component, as are `improvement`, `n_models` and
#'       `n_trees`;}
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
#'     \item{`base`}{`"none"`, or the types of the base parts joined by
#'       `" + "`: such as `"whiten"`, `"mixture"`, `"table"` or
#'       `"mixture + table"`; for a blend, both with their weights, such as
#'       `"blend of mixture (weight 0.7) and none (weight 0.3)"`;}
#'     \item{`base_choice`}{for `base = "auto"`, the held-out mean log
#'       densities of the bases that decided it and the best blend of two
#'       (see [velmora()]), or the `reason` no choice was made; else `NULL`;}
#'     \item{`cell_rule`}{for a model with discrete or recorded columns, the
#'       rule by which `predict()` integrates over their cells, as the fit
#'       chose it (see Discrete columns in [predict.velmora()]): the `sizes`
#'       of its lattices, the `tolerance` in nats at which a row stops
#'       refining, and the mean `error` in nats it was measured to have at
#'       `rows` of the fitted rows; `NULL` for other models and models
#'       fitted before velmora 0.3.0;}
#'     \item{`n_obs`, `n_vars`, `n_models`, `n_trees`, `support`, `tuning`,
#'       `call`}{as in the model (`n_trees` summed over the fits).}
#'   }
#' @export
#' @examples
#' fit <- velmora(faithful, n_trees_joint = 50)
#' summary(fit)
summary.velmora <- function(object, ...) {
  object <- check_model(object)
  d <- object$n_vars
  members <- object$members
  budget <- c(
    rep(object$tuning$n_trees_marginal, d),
    object$tuning$n_trees_joint
  )
  per_member <- lapply(members, member_stages, d = d, budget = budget,
                       threshold = object$tuning$improvement_threshold)
  total <- function(col) Reduce(`+`, lapply(per_member, `[[`, col))
  coords <- object$coord_names
  stages <- data.frame(
    stage = c(paste("marginal:", coords), "joint"),
    budget = budget,
    attempts = total("attempts"),
    trees = total("trees"),
    budget_ended = total("budget_ended"),
    stringsAsFactors = FALSE
  )
  held_out <- !is.null(members[[1L]]$improvement)
  improvement <- NA_real_
  if (held_out) {
    stages$improvement <- total("improvement") / length(members)
    improvement <- sum(stages$improvement)
  }
  structure(
    list(
      stages = stages,
      improvement = improvement,
      importance = sort(object$variable_importance, decreasing = TRUE),
      columns = column_table(object$columns),
      n_obs = object$n_obs,
      n_vars = d,
      n_models = length(members),
      n_trees = sum(stages$trees),
      base = blend_label(object),
      base_choice = object$base_choice,
      cell_rule = object$cell_rule,
      support = object$support,
      tuning = object$tuning,
      call = object$call
    ),
    class = "summary.velmora"
  )
}

# The base of a model, or of both components of a blend with their weights.
blend_label <- function(object) {
  blend <- object$blend
  if (is.null(blend)) {
    return(base_label(object$base))
  }
  sprintf(
    "blend of %s (weight %s) and %s (weight %s)",
    base_label(object$base), format(1 - blend$weight, digits = 3),
    base_label(blend$base), format(blend$weight, digits = 3)
  )
}

# Attempts, kept trees, held-out gain and whether the budget (rather than
# the held-out rule) ended each stage, for one member.
member_stages <- function(m, d, budget, threshold) {
  kept <- tabulate(m$tree_stage + 1L, nbins = d + 1L)
  imp <- m$improvement
  if (is.null(imp)) {
    # Without held-out rows every improvement counts as 100, so a stage is
    # cut short only by a threshold above that, after its first attempt.
    attempts <- if (threshold > 100) pmin(budget, 1L) else budget
    return(list(
      attempts = attempts, trees = kept, improvement = rep(NA_real_, d + 1L),
      budget_ended = as.integer(budget > 0L & attempts == budget)
    ))
  }
  stage <- imp$stage + 1L
  attempts <- tabulate(stage, nbins = d + 1L)
  gain <- ifelse(imp$accepted, imp$improvement, 0)
  last <- vapply(seq_len(d + 1L), function(s) {
    hit <- which(stage == s)
    if (length(hit) == 0L) NA else imp$accepted[hit[length(hit)]]
  }, logical(1))
  list(
    attempts = attempts,
    trees = kept,
    improvement = vapply(seq_len(d + 1L), function(s) sum(gain[stage == s]), numeric(1)),
    budget_ended = as.integer(budget > 0L & attempts == budget & last %in% TRUE)
  )
}

#' @rdname summary.velmora
#' @param x A `"summary.velmora"` object.
#' @param digits Significant digits to print.
#' @export
print.summary.velmora <- function(x, digits = 4L, ...) {
  cat("Call:\n", x$call, "\n", sep = "")
  cat(
    "\n", x$n_vars, " variable", if (x$n_vars > 1L) "s" else "", ", ",
    x$n_obs, " observations, ", x$n_trees, " trees",
    if (x$n_models > 1L) paste0(" in ", x$n_models, " fits"), "\n",
    sep = ""
  )
  cat("Base: ", x$base, sep = "")
  choice <- x$base_choice
  if (!is.null(choice)) {
    if (is.null(choice$reason)) {
      held <- choice$held_out
      cat(
        " (chosen on held-out rows, mean log density: ",
        paste(names(held), format(held, digits = digits), collapse = ", "),
        ")",
        sep = ""
      )
    } else {
      cat(" (no choice made: ", choice$reason, ")", sep = "")
    }
  }
  cat("\n")
  blend <- choice$blend
  if (!is.null(blend)) {
    cat(
      "Best blend of two bases: ", blend$bases[1L], " ",
      format(1 - blend$weight, digits = 3), " + ", blend$bases[2L], " ",
      format(blend$weight, digits = 3), ", mean log density ",
      format(blend$held_out, digits = digits), ", gain over the best base ",
      format(blend$gain, digits = digits), " (standard error ",
      format(blend$gain_se, digits = digits), "): ",
      if (blend$kept) "kept" else "not kept", "\n",
      sep = ""
    )
  }
  cat(
    "\nTrees per stage", if (x$n_models > 1L) " (summed over fits)", ":\n",
    sep = ""
  )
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
  rule <- x$cell_rule
  if (!is.null(rule)) {
    cat("\n")
    writeLines(strwrap(sprintf(
      paste(
        "Integration over the cells of discrete and recorded columns:",
        "lattices of %s points, a row refining while its estimated error is",
        "above %s nats; mean error %s nats at %d fitted rows."
      ),
      paste(rule$sizes, collapse = ", "), format(rule$tolerance),
      format(rule$error, digits = 2), as.integer(rule$rows)
    ), width = getOption("width")))
  }
  cat("\nVariable importance:\n")
  print(x$importance, digits = digits)
  cat("\nSupport:\n")
  print(x$support, digits = digits)
  invisible(x)
}

#' Residual coordinates of a fitted model
#'
#' Every observation mapped to the unit cube and then through the residual
#' map of every kept tree, in fitting order. When the model fits the data
#' well these coordinates are close to independent uniforms on \[0, 1\]; left
#' over structure (clusters, dependence) shows where the fit falls short.
#' A blend of two bases (see the Base section of [velmora()]) keeps those of
#' its first component, the one of larger held-out score on its own.
#'
#' @param object A `"velmora"` object.
#' @param ... Unused.
#' @return A matrix with one row per row of the fitted data and one column
#'   per coordinate the trees split, values in \[0, 1\]. Columns are named
#'   as the model's `coord_names`: the variable names, with `PC1`, `PC2`,
#'   ... for whitened coordinates and `M1`, `M2`, ... for those of a
#'   mixture base.
#' @export
#' @examples
#' fit <- velmora(faithful, n_trees_joint = 50)
#' r <- residuals(fit)
#' colnames(r)
#' hist(r[, 2], main = colnames(r)[2])
residuals.velmora <- function(object, ...) {
  check_model(object)$residuals
}

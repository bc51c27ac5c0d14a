# The methods users call on a fitted model: print(), summary() and
# residuals(). Each enters the model through check_model().

#' @rdname velmora
#' @order 2
#' @param ... Unused.
#' @export
print.velmora <- function(x, ...) {
  # print() hands back what it was given, not the form in which an older
  # model is read.
  given <- x
  x <- check_model(x, "x")
  components <- model_components(x)
  members <- components[[1L]]$members
  discrete <- describe_discrete(x$columns)
  cat(
    "<velmora> density model of ", x$n_vars, " variable",
    if (x$n_vars > 1L) "s" else "", " fitted to ", x$n_obs, " observations\n",
    sep = ""
  )
  rows <- subsample_phrase(x$subsample, x$n_obs)
  if (!is.null(rows)) {
    cat(strwrap(paste0("Rows: ", rows), exdent = 2L), sep = "\n")
  }
  if (length(members) > 1L) {
    cat("Mixture of ", length(members), " equally weighted fits",
        if (length(components) > 1L) " in each component", "\n", sep = "")
  }
  if (length(components) == 1L) {
    for (part in components[[1L]]$base) {
      cat(strwrap(base_part_line(part, x$var_names), exdent = 2L), sep = "\n")
    }
    trees <- component_trees(components[[1L]], x$n_vars)
    cat(
      "Trees: ", trees[["all"]], " (", trees[["all"]] - trees[["joint"]],
      " marginal, ", trees[["joint"]], " joint)\n",
      sep = ""
    )
  } else {
    for (i in seq_along(components)) {
      cat(strwrap(component_line(components[[i]], i, x$n_vars),
                  width = getOption("width"), exdent = 2L), sep = "\n")
      for (part in components[[i]]$base) {
        cat(strwrap(base_part_line(part, x$var_names), indent = 2L, exdent = 4L), sep = "\n")
      }
    }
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
  gain <- sum(vapply(components, function(k) {
    k$weight * component_improvement(k)
  }, numeric(1)))
  if (!is.na(gain)) {
    cat(strwrap(paste0(
      "Held-out improvement: ", format(signif(gain, 4)), " nats per row, ",
      improvement_meaning,
      if (length(components) > 1L) {
        " (weighted mean over components)"
      } else if (length(members) > 1L) {
        " (mean over fits)"
      }
    ), width = getOption("width"), exdent = 2L), sep = "\n")
  }
  invisible(given)
}

# What the held-out improvement is relative to, in words: it is the sum of
# the kept trees' mean log density on rows their attempt held out, and the
# trees' density is the factor the model has over its base and maps.
improvement_meaning <- paste(
  "the trees' gain in mean log density over the base and per-variable maps",
  "alone"
)

# One line of print() for a base part: the layer describes itself.
base_part_line <- function(part, var_names) {
  paste0("Base: ", layers_describe(list(part), var_names))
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
#'       trees summed over the stage and averaged over the fits. A blend of
#'       two bases (see the Base section of [velmora()]) is a model of two
#'       components, each with its own base and fits: its table has the
#'       rows of every component in turn, told apart by a first column
#'       `component` (1, 2);}
#'     \item{`improvement`}{the total held-out improvement: the sum, over
#'       kept trees, of their mean log density on the held-out rows of their
#'       attempt. It estimates how much the trees raise the mean log
#'       likelihood of new data (in nats per row) above the model without
#'       them: the density of the base and the per-variable maps alone,
#'       which is uniform on the unit cube the trees are fitted on. A
#'       large value says the trees found much that the base and maps
#'       missed (spikes of recorded values, clusters, dependence), not
#'       that the model is good; compare models with [predict.velmora()]
#'       on held-out rows. `NA` when nothing was held out. For a
#'       blend, the weighted mean of its components' (the log of a
#'       weighted mean of densities is at least the weighted mean of their
#'       logs, so the blend itself gains at least as much);}
#'     \item{`components`}{a data frame with one row per component: its
#'       number `component`, its `weight` (1 for a model of one component),
#'       its `base` (as below), its kept trees `n_trees` summed over its
#'       fits, and its held-out `improvement`;}
#'     \item{`importance`}{the variable importance, sorted decreasing;}
#'     \item{`columns`}{a data frame with one row per variable: its `type`
#'       in the data, whether it is `discrete`, the `step` (cell width) of a
#'       discrete column and its number of `levels` (0 unless a factor or
#'       character column);}
#'     \item{`base`}{`"none"`, or the types of the base parts joined by
#'       `" + "`: such as `"whiten"`, `"mixture"`, `"table"` or
#'       `"mixture + table"`; for a blend, both with their weights, such as
#'       `"blend of mixture (weight 0.7) and none (weight 0.3)"`;}
#'     \item{`ties`}{one phrase per category drawn given the measurement
#'       that decides it (a `"tie"` base part), naming both and the cuts of
#'       the measurement, such as `"low given bwt in 2 bins (cut at
#'       2500)"`; empty when there is none;}
#'     \item{`base_choice`}{for `base = "auto"`, the held-out mean log
#'       densities of the bases that decided it and the best blend of two
#'       (see [velmora()]), or the `reason` no choice was made; else `NULL`;}
#'     \item{`cell_rule`}{for a model with discrete or recorded columns, the
#'       rule by which `predict()` integrates over their cells, as the fit
#'       chose it (see Discrete columns in [predict.velmora()]): the `sizes`
#'       of its lattices, the `tolerance` in nats at which a row stops
#'       refining, and the mean `error` in nats it was measured to have at
#'       `rows` of the fitted rows (above 0.01 when the candidates missed that bound by
#'       less than 0.03 nats, or no larger rule met it: the printed summary
#'       says so); `NULL` for
#'       other models and models
#'       fitted before velmora 0.3.0;}
#'     \item{`rows_used`, `subsample`}{the number of rows the trees were
#'       fitted on (`n_obs` unless the fit took a subsample of a large
#'       table, see Large tables in [velmora()]), and for such a fit the
#'       record of it: the training `rows` kept, the `sizes` tried with their
#'       mean `held_out` log densities on `n_held_out` rows left out of
#'       every subsample, and whether the sizes were `grown`; `NULL` for a
#'       fit on all rows;}
#'     \item{`n_obs`, `n_vars`, `n_models`, `n_trees`, `support`, `tuning`,
#'       `call`}{as in the model (`n_models` the fits of each component,
#'       `n_trees` summed over the fits of every component).}
#'   }
#' @export
#' @examples
#' fit <- velmora(faithful, n_trees_joint = 50)
#' summary(fit)
summary.velmora <- function(object, ...) {
  object <- check_model(object)
  d <- object$n_vars
  components <- model_components(object)
  budget <- c(
    rep(object$tuning$n_trees_marginal, d),
    object$tuning$n_trees_joint
  )
  tables <- lapply(components, component_stages, d = d, budget = budget,
                   threshold = object$tuning$improvement_threshold)
  stages <- tables[[1L]]
  if (length(components) > 1L) {
    stages <- do.call(rbind, Map(function(i, t) {
      cbind(component = rep(i, nrow(t)), t)
    }, seq_along(tables), tables))
  }
  gains <- vapply(tables, function(t) {
    if (is.null(t$improvement)) NA_real_ else sum(t$improvement)
  }, numeric(1))
  weights <- component_weights(components)
  parts <- data.frame(
    component = seq_along(components),
    weight = weights,
    base = vapply(components, function(k) base_label(k$base), character(1)),
    n_trees = vapply(tables, function(t) sum(t$trees), integer(1)),
    improvement = gains,
    stringsAsFactors = FALSE
  )
  structure(
    list(
      stages = stages,
      improvement = sum(weights * gains),
      importance = sort(object$variable_importance, decreasing = TRUE),
      columns = column_table(object$columns),
      components = parts,
      n_obs = object$n_obs,
      rows_used = as.double(if (is.null(object$subsample)) object$n_obs else object$subsample$rows),
      subsample = object$subsample,
      n_vars = d,
      n_models = length(components[[1L]]$members),
      n_trees = sum(parts$n_trees),
      base = components_label(components),
      ties = tie_phrases(components[[1L]]$base, object$var_names),
      base_choice = object$base_choice,
      cell_rule = object$cell_rule,
      support = object$support,
      tuning = object$tuning,
      missing = object$missing,
      call = object$call
    ),
    class = "summary.velmora"
  )
}

# The stage table of one component: its members' stages summed (and their
# held-out improvement averaged) over its fits.
component_stages <- function(component, d, budget, threshold) {
  members <- component$members
  per_member <- lapply(members, member_stages, d = d, budget = budget,
                       threshold = threshold)
  total <- function(col) Reduce(`+`, lapply(per_member, `[[`, col))
  stages <- data.frame(
    stage = c(paste("marginal:", component$coord_names), "joint"),
    budget = budget,
    attempts = total("attempts"),
    trees = total("trees"),
    budget_ended = total("budget_ended"),
    stringsAsFactors = FALSE
  )
  if (!is.null(members[[1L]]$improvement)) {
    stages$improvement <- total("improvement") / length(members)
  }
  stages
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
  rows <- subsample_phrase(x$subsample, x$n_obs)
  if (!is.null(rows)) {
    tried <- x$subsample
    cat(strwrap(paste0(
      "Training rows: ", rows, "; mean log density on ",
      count_phrase(tried$n_held_out), " rows held out, by training rows: ",
      paste0(count_phrase(tried$sizes), " ",
             format(tried$held_out, digits = digits), collapse = ", ")
    ), exdent = 2L), sep = "\n")
  }
  print_missing(x$missing)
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
  if (length(x$ties)) {
    cat(strwrap(paste0("Categories drawn given a measurement: ",
                       paste(x$ties, collapse = "; ")), exdent = 2L), sep = "\n")
  }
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
  parts <- x$components
  several <- !is.null(parts) && nrow(parts) > 1L
  if (!several) {
    cat(
      "\nTrees per stage", if (x$n_models > 1L) " (summed over fits)", ":\n",
      sep = ""
    )
    print(x$stages, row.names = FALSE, digits = digits)
  }
  for (i in seq_len(if (several) nrow(parts) else 0L)) {
    cat(
      "\nComponent ", i, ", weight ", format(parts$weight[i], digits = 3),
      ", base ", parts$base[i], ": trees per stage",
      if (x$n_models > 1L) " (summed over fits)", ":\n",
      sep = ""
    )
    rows <- x$stages$component == i
    print(x$stages[rows, names(x$stages) != "component"], row.names = FALSE,
          digits = digits)
    if (!is.na(parts$improvement[i])) {
      cat("Held-out improvement: ", format(parts$improvement[i], digits = digits),
          " nats per row\n", sep = "")
    }
  }
  if (!is.na(x$improvement)) {
    cat("\n", paste0(strwrap(paste0(
      "Held-out improvement", if (several) " (weighted mean over components)",
      ": ", format(x$improvement, digits = digits), " nats per row, ",
      improvement_meaning
    ), width = getOption("width"), exdent = 2L), "\n"), sep = "")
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
    if (rule$error > cell_rule_bound) {
      writeLines(strwrap(sprintf(paste(
        "That is above the bound of %s nats:",
        "predict() of rows with discrete or recorded columns is off by about",
        "that much."
      ), format(cell_rule_bound)), width = getOption("width")))
    }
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
#' The coordinates are those of the first fit when the model averages
#' several.
#'
#' A blend of two bases (see the Base section of [velmora()]) is a model of
#' two components, each with its own base and trees, so each has its own
#' residual coordinates. The model keeps those of the first component's
#' training rows, the one of larger held-out score on its own; those of the
#' second are not kept, but are computed for `newdata`.
#'
#' Without `newdata` these are the coordinates of the training rows, kept
#' in the model. A model read by [velmora_load()] from a file saved without
#' its training rows has none: give the rows as `newdata`. With `newdata`,
#' its rows go through the same maps; discrete and recorded values are
#' spread over their cells as the fit spread its data, from a fixed seed
#' that leaves the random-number stream as it was.
#'
#' @param object A `"velmora"` object.
#' @param newdata Rows to compute the coordinates of, as for
#'   [predict.velmora()], or `NULL` (the default) for those of the training
#'   rows kept in the model.
#' @param ... Unused.
#' @return For a model of one component, a matrix with one row per row of
#'   the fitted data (or of `newdata`; `NA` in rows with a missing value)
#'   and one column per coordinate the trees split, values in \[0, 1\].
#'   Columns are named as the component's `coord_names`: the variable names,
#'   with `PC1`, `PC2`, ... for whitened coordinates and `M1`, `M2`, ...
#'   for those of a mixture base. For a blend, a list with one element per
#'   component, in the order of [print()][print.velmora()] and of
#'   `components` in [summary()][summary.velmora()]: that matrix for each
#'   component (its columns named by its own coordinates); without
#'   `newdata`, `NULL` for the second component of a blend saved by
#'   velmora 0.3.0, which did not keep its coordinates.
#' @export
#' @examples
#' fit <- velmora(faithful, n_trees_joint = 50)
#' r <- residuals(fit)
#' colnames(r)
#' hist(r[, 2], main = colnames(r)[2])
#' # New rows: the first rows of the data give back their stored coordinates
#' # up to the spreading of the recorded (rounded) values.
#' head(residuals(fit, newdata = faithful[1:5, ]))
residuals.velmora <- function(object, newdata = NULL, ...) {
  object <- check_model(object)
  components <- model_components(object)
  if (is.null(newdata)) {
    if (!has_residuals(object)) {
      abort_no_rows("residuals()")
    }
    out <- lapply(components, function(k) k$residuals)
  } else {
    rows <- residual_rows(object, newdata, "newdata")
    out <- lapply(components, function(k) {
      residual_coordinates(k, object$columns, rows)
    })
  }
  if (length(out) == 1L) out[[1L]] else out
}

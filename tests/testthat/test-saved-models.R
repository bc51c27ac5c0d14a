# Models saved by release 0.1.0 (made by fixtures/make-v010.R with that
# release installed) and doctored model files.

fixture <- function(name) readRDS(test_path("fixtures", name))

v010 <- list(
  faithful = list(model = "v010-faithful.rds", as_frame = TRUE),
  one = list(model = "v010-one.rds", as_frame = FALSE)
)

test_that("0.1.0 models give the densities, draws and residuals they gave then", {
  expected <- fixture("v010-expected.rds")
  seeds <- c(faithful = 5, one = 6)
  for (name in names(v010)) {
    model <- fixture(v010[[name]]$model)
    want <- expected[[name]]
    got <- predict(model, want$points)
    partly <- partly_missing(want$points)
    expect_true(all(is.finite(got[partly])), info = name)
    seen <- replace(got, partly, NA)
    expect_identical(is.na(seen), is.na(want$log_density), info = name)
    expect_identical(seen == -Inf, want$log_density == -Inf, info = name)
    finite <- is.finite(want$log_density)
    expect_gt(sum(finite), 4L)
    expect_equal(got[finite], want$log_density[finite], tolerance = 1e-10,
                 info = name)
    draws <- simulate(model, 20, seed = seeds[[name]])
    expect_identical(is.data.frame(draws), v010[[name]]$as_frame, info = name)
    expect_equal(as.matrix(draws), as.matrix(want$draws), tolerance = 1e-12,
                 ignore_attr = TRUE, info = name)
    expect_identical(residuals(model), want$residuals, info = name)
    expect_output(print(model), "Trees: ")
    # print() returns the model it was given, which still predicts as above.
    utils::capture.output(printed <- print(model))
    expect_identical(printed, model, info = name)
    # The converted form is a current model: checking it again keeps it.
    converted <- velmora:::check_model(model)
    expect_identical(velmora:::check_model(converted), converted, info = name)
    expect_identical(predict(converted, want$points), got, info = name)
    expect_output(print(summary(model)), "Support:")
  }
})

test_that("a finite box gives the trees and densities of 0.1.0", {
  # The faithful fixture was fitted under seed 808 with the default box of
  # 0.1.0; giving that box now must reproduce the fit exactly.
  old <- fixture("v010-faithful.rds")
  expected <- fixture("v010-expected.rds")$faithful
  set.seed(808)
  new <- velmora(faithful, support = old$support, recorded = FALSE,
                 n_models = 1L, n_trees_marginal = 5L, n_trees_joint = 30L)
  expect_identical(new$components[[1L]]$members[[1L]]$trees, old$trees)
  expect_identical(new$components[[1L]]$residuals, old$residuals)
  expect_identical(new$format_version, 5L)
  finite <- is.finite(expected$log_density)
  expect_equal(predict(new, expected$points)[finite],
               expected$log_density[finite], tolerance = 1e-10)
  expect_equal(as.matrix(simulate(new, 20, seed = 5)),
               as.matrix(expected$draws), tolerance = 1e-12,
               ignore_attr = TRUE)
})

test_that("the default support keeps the 0.1.0 fit on the sample range", {
  # On the sample range the default map is the affine map of the 0.1.0
  # default box, so the same seed grows the same trees; only points beyond
  # the sample differ, and they now get a finite density.
  expected <- fixture("v010-expected.rds")
  fits <- list(
    faithful = function() {
      set.seed(808)
      velmora(faithful, n_trees_marginal = 5L, n_trees_joint = 30L,
              base = "none", recorded = FALSE)
    },
    one = function() {
      set.seed(909)
      x1 <- c(stats::rnorm(150), stats::rnorm(50, 4, 0.5))
      velmora(x1, n_trees_marginal = 10L, n_trees_joint = 5L, base = "none")
    }
  )
  for (name in names(fits)) {
    old <- fixture(v010[[name]]$model)
    new <- fits[[name]]()
    expect_identical(new$components[[1L]]$members[[1L]]$trees, old$trees,
                     info = name)
    pts <- as.matrix(expected[[name]]$points)
    ld <- predict(new, pts)
    in_range <- rowSums(pts < rep(apply(old$sample, 2, min), each = nrow(pts)) |
      pts > rep(apply(old$sample, 2, max), each = nrow(pts))) == 0
    in_range[is.na(in_range)] <- FALSE
    expect_gt(sum(in_range), 3L)
    expect_equal(ld[in_range], expected[[name]]$log_density[in_range],
                 tolerance = 1e-10, info = name)
    known <- !is.na(rowSums(pts))
    expect_true(all(is.finite(ld[known & !in_range])), info = name)
    expect_true(any(expected[[name]]$log_density == -Inf, na.rm = TRUE))
  }
})

test_that("a doctored model is refused by every method, the same way, running nothing", {
  ran <- new.env()
  ran$hit <- character()
  trap <- function(...) {
    ran$hit <- c(ran$hit, "called")
    0
  }
  # Methods for a made-up class: dispatching on a stored value would run one.
  for (generic in c("$", "[[", "[", "length", "dim", "as.data.frame",
                    "as.character", "as.double", "format", "print")) {
    registerS3method(generic, "trapped", local({
      g <- generic
      function(x, ...) {
        ran$hit <- c(ran$hit, g)
        0
      }
    }), envir = baseenv())
  }
  trapped <- function(x) structure(x, class = "trapped")
  current <- quick_fit(two_clusters(80L))
  old <- fixture("v020-whiten.rds")
  # Two linked factors: the model holds a table part as base part 1.
  hair <- rep(c("dark", "fair", "red"), c(40L, 30L, 10L))
  tabled <- quick_fit(data.frame(
    hair = factor(hair), eyes = factor(ifelse(hair == "dark", "brown", "blue"))
  ))
  expect_identical(tabled$components[[1]]$base[[1]]$type, "table")
  mixed <- quick_fit(two_clusters(80L), base = "mixture")
  # A blend of `current` and `mixed`, the second of weight 0.4.
  blended <- current
  blended$components <- c(current$components, mixed$components)
  blended$components[[1]]$weight <- 0.6
  blended$components[[2]]$weight <- 0.4
  # A blend as velmora 0.3.0 stored it: its second component in `blend`.
  stored_blend <- fixture("blend.rds")
  plain <- function(field) {
    paste0(
      "The velmora model holds something other than plain data in field `",
      field, "`"
    )
  }
  damaged <- "The velmora model is damaged: "
  cases <- list(
    list("map bound is a function", current,
         function(m) { m$components[[1]]$maps[[1]]$lower <- trap; m }, plain("components[[1]]$maps[[1]]$lower")),
    list("map bound is a call", current,
         function(m) { m$components[[1]]$maps[[2]]$upper <- quote(trap()); m }, plain("components[[1]]$maps[[2]]$upper")),
    list("map is a formula", current,
         function(m) { m$components[[1]]$maps[[1]] <- ~ trap(); m }, plain("components[[1]]$maps[[1]]")),
    list("maps are an expression", current,
         function(m) { m$components[[1]]$maps <- expression(trap()); m }, plain("components[[1]]$maps")),
    list("classed number in a map", current,
         function(m) { m$components[[1]]$maps[[1]]$lower <- trapped(1); m }, plain("components[[1]]$maps[[1]]$lower")),
    list("sample is a classed list", current,
         function(m) { m$sample <- trapped(list(a = 1, b = 2)); m }, plain("sample")),
    list("sample is a data frame", current,
         function(m) { m$sample <- as.data.frame(m$sample); m }, plain("sample")),
    list("tuning holds a function", current,
         function(m) { m$tuning$learning_rate <- trap; m }, plain("tuning$learning_rate")),
    list("tuning is an environment", current,
         function(m) { m$tuning <- list2env(m$tuning); m }, plain("tuning")),
    list("call is a call", current,
         function(m) { m$call <- quote(trap()); m }, plain("call")),
    list("var_names are classed", current,
         function(m) { m$var_names <- trapped(m$var_names); m }, plain("var_names")),
    list("importance carries an odd attribute", current,
         function(m) { attr(m$variable_importance, "hook") <- trap; m },
         plain("variable_importance (attribute hook)")),
    list("a list carries a dim", current,
         function(m) { attr(m$tuning, "dim") <- length(m$tuning); m },
         plain("tuning (attribute dim)")),
    list("column names of the sample are classed", current,
         function(m) { dimnames(m$sample) <- list(NULL, trapped(c("a", "b"))); m },
         plain("sample (dimnames)[[2]]")),
    list("field names are classed", current,
         function(m) {
           a <- attributes(m$tuning)
           a$names <- trapped(a$names)
           attributes(m$tuning) <- a
           m
         },
         plain("tuning (names)")),
    list("a tree vector carries an odd attribute", current,
         function(m) { attr(m$components[[1]]$members[[1]]$trees[[3]]$l, "hook") <- 1; m },
         plain("components[[1]]$members[[1]]$trees[[3]]$l (attribute hook)")),
    list("a tree vector is classed", current,
         function(m) {
           tree <- m$components[[1]]$members[[1]]$trees[[3]]
           m$components[[1]]$members[[1]]$trees[[3]]$theta <- trapped(tree$theta)
           m
         },
         plain("components[[1]]$members[[1]]$trees[[3]]$theta")),
    list("a tree is classed", current,
         function(m) {
           m$components[[1]]$members[[1]]$trees[[2]] <-
             trapped(m$components[[1]]$members[[1]]$trees[[2]])
           m
         },
         plain("components[[1]]$members[[1]]$trees[[2]]")),
    list("old model: call is a function", old,
         function(m) { m$call <- trap; m }, plain("call")),
    list("old model: improvement is a classed list", old,
         function(m) { m$members[[1]]$improvement <- trapped(list(stage = 0L)); m },
         plain("members[[1]]$improvement")),
    list("map type unknown", current,
         function(m) { m$components[[1]]$maps[[1]]$type <- "spline"; m },
         paste0(damaged, "`components[[1]]$maps[[1]]` has an unknown type")),
    list("map lacks a number", current,
         function(m) { m$components[[1]]$maps[[2]]$share_upper <- NULL; m },
         paste0(damaged, "`components[[1]]$maps[[2]]` (tails) lacks the number `share_upper`")),
    list("support of the wrong shape", current,
         function(m) { m$support <- m$support[1, , drop = FALSE]; m },
         paste0(damaged, "`support` must be a 2 x 2 numeric matrix")),
    list("var_names missing", current,
         function(m) { m$var_names <- NULL; m },
         paste0(damaged, "`var_names` must hold 2 names")),
    list("sample of the wrong width", current,
         function(m) { m$sample <- m$sample[, 1L, drop = FALSE]; m },
         paste0(damaged, "`sample` must be NULL or a double matrix of 2 columns")),
    list("tuning lacks a value", current,
         function(m) { m$tuning$n_bins <- NULL; m },
         paste0(damaged, "`tuning` must hold the numbers")),
    list("importance too short", current,
         function(m) { m$variable_importance <- 1; m },
         paste0(damaged, "`variable_importance` must hold 2 numbers")),
    list("tree stages do not match the trees", current,
         function(m) { m$components[[1]]$members[[1]]$tree_stage <- 0L; m },
         paste0(damaged, "`components[[1]]$members[[1]]` must hold `tree_stage` with one number per tree")),
    list("base part of unknown type", current,
         function(m) { m$components[[1]]$base <- list(list(type = "spline")); m },
         paste0(damaged, "`components[[1]]$base[[1]]` must be a layer of a known type")),
    list("table probabilities are a function", tabled,
         function(m) { m$components[[1]]$base[[1]]$probs <- trap; m }, plain("components[[1]]$base[[1]]$probs")),
    list("table level counts are a call", tabled,
         function(m) { m$components[[1]]$base[[1]]$n_levels <- quote(trap()); m },
         plain("components[[1]]$base[[1]]$n_levels")),
    list("rule over cells with falling sizes", tabled,
         function(m) { m$cell_rule$sizes <- c(36L, 12L, 4L); m },
         paste0(damaged, "`cell_rule` must be NULL or hold")),
    list("rule over cells without a tolerance", tabled,
         function(m) { m$cell_rule$tolerance <- NULL; m },
         paste0(damaged, "`cell_rule` must be NULL or hold")),
    list("rule over cells without its measured error", tabled,
         function(m) { m$cell_rule$error <- NA_real_; m },
         paste0(damaged, "`cell_rule` must be NULL or hold")),
    list("rule over cells is a call", tabled,
         function(m) { m$cell_rule$sizes <- quote(trap()); m },
         plain("cell_rule$sizes")),
    list("table first values are a classed number", tabled,
         function(m) { m$components[[1]]$base[[1]]$first <- trapped(c(1, 1)); m },
         plain("components[[1]]$base[[1]]$first")),
    list("table probabilities do not sum to one", tabled,
         function(m) { m$components[[1]]$base[[1]]$probs <- m$components[[1]]$base[[1]]$probs * 2; m },
         paste0(damaged, "`components[[1]]$base[[1]]` (table): its joint probabilities")),
    list("table column beyond the variables", tabled,
         function(m) { m$components[[1]]$base[[1]]$columns <- c(1L, 3L); m },
         paste0(damaged, "`components[[1]]$base[[1]]` (table): `columns` must be positions among the 2 variables")),
    list("mixture weights are a function", mixed,
         function(m) { m$components[[1]]$base[[1]]$weights <- trap; m }, plain("components[[1]]$base[[1]]$weights")),
    list("mixture factor is a call", mixed,
         function(m) { m$components[[1]]$base[[1]]$chol[[1]] <- quote(trap()); m },
         plain("components[[1]]$base[[1]]$chol[[1]]")),
    list("mixture means are classed numbers", mixed,
         function(m) { m$components[[1]]$base[[1]]$means <- trapped(m$components[[1]]$base[[1]]$means); m },
         plain("components[[1]]$base[[1]]$means")),
    list("mixture weights do not sum to one", mixed,
         function(m) { m$components[[1]]$base[[1]]$weights <- m$components[[1]]$base[[1]]$weights / 2; m },
         paste0(damaged, "`components[[1]]$base[[1]]` (mixture): the mixture base `weights`")),
    list("mixture factor not triangular", mixed,
         function(m) { m$components[[1]]$base[[1]]$chol[[1]][1, 2] <- 1; m },
         paste0(damaged, "`components[[1]]$base[[1]]` (mixture): the mixture base `chol` factor 1")),
    list("mixture on a variable that does not exist", mixed,
         function(m) { m$components[[1]]$base[[1]]$columns <- c(1L, 3L); m },
         paste0(damaged, "`components[[1]]$base[[1]]` (mixture): the mixture base `columns`")),
    list("blend weight above one", blended,
         function(m) { m$components[[2]]$weight <- 1.5; m },
         paste0(damaged, "`components` must be a list of one or more components")),
    list("blend weights that do not sum to one", blended,
         function(m) { m$components[[1]]$weight <- 0.7; m },
         paste0(damaged, "`components` must be a list of one or more components")),
    list("one component of weight one half", current,
         function(m) { m$components[[1]]$weight <- 0.5; m },
         paste0(damaged, "`components` must be a list of one or more components")),
    list("no component", current,
         function(m) { m$components <- list(); m },
         paste0(damaged, "`components` must be a list of one or more components")),
    list("component without its maps", blended,
         function(m) { m$components[[2]]$maps <- NULL; m },
         paste0(damaged, "`components` must be a list of one or more components")),
    list("component is a call", blended,
         function(m) { m$components[[2]] <- quote(trap()); m },
         plain("components[[2]]")),
    list("second component map is a function", blended,
         function(m) { m$components[[2]]$maps[[1]]$lower <- trap; m },
         plain("components[[2]]$maps[[1]]$lower")),
    list("second component tree is a call", blended,
         function(m) { m$components[[2]]$members[[1]]$trees[[1]] <- quote(trap()); m },
         plain("components[[2]]$members[[1]]$trees[[1]]")),
    list("second component tree stages do not match its trees", blended,
         function(m) { m$components[[2]]$members[[1]]$tree_stage <- 0L; m },
         paste0(damaged, "`components[[2]]$members[[1]]` must hold `tree_stage`")),
    list("second component base part of unknown type", blended,
         function(m) { m$components[[2]]$base <- list(list(type = "spline")); m },
         paste0(damaged, "`components[[2]]$base[[1]]` must be a layer of a known type")),
    list("second component map lacks a number", blended,
         function(m) { m$components[[2]]$maps[[2]]$upper <- NULL; m },
         paste0(damaged, "`components[[2]]$maps[[2]]` (affine) lacks the number `upper`")),
    list("second component coordinates misnamed", blended,
         function(m) { m$components[[2]]$coord_names <- "M1"; m },
         paste0(damaged, "`components[[2]]$coord_names` must hold 2 names")),
    list("second component coordinates of another base", blended,
         function(m) { m$components[[2]]$coord_names <- c("a", "b"); m },
         paste0(damaged, "`components[[2]]$coord_names` names coordinate 1")),
    list("residuals of the wrong width", current,
         function(m) {
           m$components[[1]]$residuals <- m$components[[1]]$residuals[, 1L, drop = FALSE]
           m
         },
         paste0(damaged, "`components[[1]]$residuals` must be NULL or a double matrix of 2 columns")),
    list("0.3.0 blend weight above one", stored_blend,
         function(m) { m$blend$weight <- 1.5; m },
         paste0(damaged, "`blend` must be NULL or the second component")),
    list("0.3.0 blend without its maps", stored_blend,
         function(m) { m$blend$maps <- NULL; m },
         paste0(damaged, "`blend` must be NULL or the second component")),
    list("0.3.0 blend map is a function", stored_blend,
         function(m) { m$blend$maps[[1]]$lower <- trap; m },
         plain("blend$maps[[1]]$lower")),
    list("0.3.0 blend tree is a call", stored_blend,
         function(m) { m$blend$members[[1]]$trees[[1]] <- quote(trap()); m },
         plain("blend$members[[1]]$trees[[1]]")),
    list("0.3.0 blend tree stages do not match its trees", stored_blend,
         function(m) { m$blend$members[[1]]$tree_stage <- 0L; m },
         paste0(damaged, "`components[[2]]$members[[1]]` must hold `tree_stage`")),
    list("0.3.0 first component map inverted", stored_blend,
         function(m) { m$maps[[1]]$upper <- m$maps[[1]]$lower - 1; m },
         paste0(damaged, "`components[[1]]$maps[[1]]`")),
    list("missing-value record of an unknown method", current,
         function(m) {
           m$missing <- list(method = "guess", cells = c(a = 2L, b = 0L),
                             rows_with_holes = 2L, rows_dropped = 0L, rounds = 0L)
           m
         },
         paste0(damaged, "`missing` must be NULL or what the fit did with missing values")),
    list("missing-value record with a negative count", current,
         function(m) {
           m$missing <- list(method = "omit", cells = c(a = 2L, b = -1L),
                             rows_with_holes = 2L, rows_dropped = 0L, rounds = 0L)
           m
         },
         paste0(damaged, "`missing` must be NULL")),
    list("missing-value record is a call", current,
         function(m) { m$missing <- quote(trap()); m }, plain("missing")),
    list("call of two strings", current,
         function(m) { m$call <- c("a", "b"); m },
         paste0(damaged, "`call` must be one string")),
    list("improvement of unequal lengths", current,
         function(m) {
           m$components[[1]]$members[[1]]$improvement <-
             list(stage = 0L, improvement = 1, accepted = c(TRUE, FALSE))
           m
         },
         paste0(damaged, "`components[[1]]$members[[1]]` must hold `improvement`")),
    list("format from the future", current,
         function(m) { m$format_version <- 99L; m },
         "The velmora model has format version 99, which this version of velmora"),
    list("format is a function", current,
         function(m) { m$format_version <- trap; m },
         "The velmora model has no readable `format_version`")
  )
  path <- tempfile(fileext = ".rds")
  on.exit(unlink(path))
  for (case in cases) {
    saveRDS(case[[3]](case[[2]]), path)
    model <- readRDS(path)
    points <- matrix(1, 5, 2, dimnames = list(NULL, case[[2]]$var_names))
    uses <- list(
      predict = function() predict(model, points),
      simulate = function() simulate(model, 5),
      residuals = function() residuals(model),
      summary = function() summary(model),
      print = function() print(model),
      plot = function() plot(model, which = 1:4)
    )
    messages <- vapply(names(uses), function(use) {
      err <- expect_error(uses[[use]](), class = "velmora_error_model",
                          info = paste(case[[1]], "/", use))
      conditionMessage(err)
    }, character(1))
    expect_true(startsWith(messages[[1]], case[[4]]),
                label = paste(case[[1]], ":", messages[[1]]))
    # One model, one message, whichever method met it.
    expect_identical(unique(unname(messages)), messages[[1]], info = case[[1]])
  }
  # A 0.1.0 model whose support was tampered with is refused as well.
  old1 <- fixture("v010-one.rds")
  old1$support <- cbind(-Inf, 3)
  expect_error(predict(old1, 0), "a format 1 model has a finite support",
               fixed = TRUE, class = "velmora_error_model")
  expect_identical(ran$hit, character())
})

test_that("older models are upgraded once, to the current format", {
  for (name in c("v010-faithful.rds", "v020-averaged.rds", "v020-mixed.rds")) {
    old <- fixture(name)
    model <- velmora:::check_model(old)
    expect_identical(model$format_version, 5L, info = name)
    expect_null(model$n_models, info = name)
    expect_type(model$call, "character")
    expect_type(model$components[[1L]]$members[[1L]]$improvement, "list")
    expect_false(is.object(model$components[[1L]]$members[[1L]]$improvement))
    expect_identical(velmora:::check_model(model), model, info = name)
  }
  expect_identical(velmora:::check_model(fixture("v010-one.rds"))$velmora_version, "0.1.0")
  # Format 4 kept the first component at the top level and a second in
  # `blend`; the upgrade moves them, as they were, into `components`.
  format4 <- c("base", "maps", "coord_names", "members", "residuals", "blend")
  stored <- list(
    list(file = "blend.rds", weights = function(m) c(1 - m$blend$weight, m$blend$weight)),
    list(file = "pooled-mixture.rds", weights = function(m) 1),
    list(file = "v020-whiten.rds", weights = function(m) 1),
    list(file = "v020-averaged.rds", weights = function(m) 1)
  )
  for (case in stored) {
    old <- fixture(case$file)
    model <- velmora:::check_model(old)
    components <- model$components
    expect_identical(vapply(components, function(k) k$weight, 1), case$weights(old),
                     info = case$file)
    expect_identical(names(model)[1:3], c("format_version", "velmora_version", "components"),
                     info = case$file)
    expect_false(any(format4 %in% names(model)), info = case$file)
    first <- components[[1L]]
    expect_identical(first$members[[1L]]$trees, old$members[[1L]]$trees, info = case$file)
    expect_identical(first$residuals, old$residuals, info = case$file)
    expect_identical(first$coord_names, old$coord_names, info = case$file)
    if (!is.null(old$blend)) {
      expect_identical(components[[2L]][names(old$blend)[-1L]], old$blend[-1L],
                       info = case$file)
      expect_null(components[[2L]]$residuals, info = case$file)
    }
    expect_identical(velmora:::check_model(model), model, info = case$file)
  }
  current <- quick_fit(two_clusters(60L))
  expect_identical(current$velmora_version, as.character(utils::packageVersion("velmora")))
  expect_identical(velmora:::check_model(current), current)
})

test_that("0.2.0 models give the densities, draws and residuals they gave then", {
  # Made by fixtures/make-v020.R with release 0.2.0 installed: a whitened
  # fit, an averaged fit, a mixed table with discrete columns and a heavily
  # tied column that 0.2.0 left continuous.
  expected <- fixture("v020-expected.rds")
  seeds <- c(whiten = 5, averaged = 6, mixed = 7, tied = 8)
  for (name in names(seeds)) {
    model <- fixture(paste0("v020-", name, ".rds"))
    want <- expected[[name]]
    got <- predict(model, want$points)
    expect_saved_density(got, want$log_density, want$points, info = name)
    expect_identical(simulate(model, 20, seed = seeds[[name]]), want$draws,
                     info = name)
    expect_identical(residuals(model), want$residuals, info = name)
    expect_output(print(model), "Trees: ")
    expect_output(print(summary(model)), "Support:")
  }
})

test_that("a mixture-base model saved before the mixture was conditioned gives what it gave", {
  # Made by fixtures/make-pooled-mixture.R just before the mixture base was
  # conditioned on categorical columns: its one pooled mixture maps every
  # row, whatever its species, and a fit to the same data now has groups.
  model <- fixture("pooled-mixture.rds")
  want <- fixture("pooled-mixture-expected.rds")
  expect_null(model$base[[1L]]$by)
  expect_saved_density(predict(model, want$points), want$log_density, want$points)
  expect_identical(simulate(model, 20, seed = 9), want$draws)
  expect_identical(residuals(model), want$residuals)
  checked <- velmora:::check_model(model)
  expect_null(checked$components[[1L]]$base[[1L]]$by)
  expect_identical(velmora:::check_model(checked), checked)
})

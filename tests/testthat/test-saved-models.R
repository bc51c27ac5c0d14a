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
    expect_identical(is.na(got), is.na(want$log_density), info = name)
    expect_identical(got == -Inf, want$log_density == -Inf, info = name)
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
  new <- velmora(faithful, support = old$support, n_models = 1L,
                 n_trees_marginal = 5L, n_trees_joint = 30L)
  expect_identical(new$members[[1L]]$trees, old$trees)
  expect_identical(new$residuals, old$residuals)
  expect_identical(new$format_version, 3L)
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
              base = "none")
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
    expect_identical(velmora:::model_members(new)[[1L]]$trees, old$trees,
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

test_that("a doctored model file runs nothing and is refused clearly", {
  ran <- new.env()
  ran$hit <- FALSE
  trap <- function(...) {
    ran$hit <- TRUE
    0
  }
  current <- quick_fit(two_clusters(80L))
  path <- tempfile(fileext = ".rds")
  on.exit(unlink(path))
  cases <- list(
    list("map bound is a function",
         function(m) { m$maps[[1]]$lower <- trap; m },
         "map 1 has field `lower` of type function"),
    list("map bound is a call",
         function(m) { m$maps[[2]]$upper <- quote(trap()); m },
         "map 2 has field `upper` of type call"),
    list("map type is a call",
         function(m) { m$maps[[1]]$type <- quote(trap()); m },
         "map 1 has field `type` of type call"),
    list("map is a formula",
         function(m) { m$maps[[1]] <- ~ trap(); m },
         "map 1 must be a list of numbers and strings, not call"),
    list("maps are an expression",
         function(m) { m$maps <- expression(trap()); m },
         "`maps` must be a list of 2 maps"),
    list("map field is a classed number",
         function(m) { m$maps[[1]]$lower <- structure(1, class = "trapped"); m },
         "map 1 has field `lower` of type double"),
    list("map type unknown",
         function(m) { m$maps[[1]]$type <- "spline"; m },
         "map 1 has an unknown type \"spline\""),
    list("map lacks a number",
         function(m) { m$maps[[2]]$share_upper <- NULL; m },
         "map 2 (tails) lacks the number `share_upper`"),
    list("format from the future",
         function(m) { m$format_version <- 99L; m },
         "is a velmora model of format version 99, which this version of velmora"),
    list("format is a function",
         function(m) { m$format_version <- trap; m },
         "is a velmora model of format version <not a number>"),
    list("support is a call",
         function(m) { m$support <- quote(trap()); m },
         "`support` must be a 2 x 2 numeric matrix")
  )
  for (case in cases) {
    saveRDS(case[[2]](current), path)
    model <- readRDS(path)
    uses <- list(
      predict = function() predict(model, two_clusters(5L)),
      simulate = function() simulate(model, 5),
      residuals = function() residuals(model),
      summary = function() summary(model),
      print = function() print(model)
    )
    for (use in names(uses)) {
      expect_error(uses[[use]](), case[[3]], fixed = TRUE,
                   info = paste(case[[1]], "/", use))
    }
  }
  # A 0.1.0 model whose support was tampered with is refused as well.
  old <- fixture("v010-one.rds")
  old$support <- cbind(-Inf, 3)
  expect_error(predict(old, 0), "a format 1 model has a finite support",
               fixed = TRUE)
  expect_false(ran$hit)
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
    expect_identical(got, want$log_density, info = name)
    expect_identical(simulate(model, 20, seed = seeds[[name]]), want$draws,
                     info = name)
    expect_identical(residuals(model), want$residuals, info = name)
    expect_output(print(model), "Trees: ")
    expect_output(print(summary(model)), "Support:")
  }
})

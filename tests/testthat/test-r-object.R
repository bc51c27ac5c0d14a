test_that("a fitted model survives saveRDS() and readRDS()", {
  expect_survives_rds(quick_fit(two_clusters(100L)))
})

test_that("the object holds consistent diagnostics", {
  x <- two_clusters(150L)
  cases <- list(
    list(train_fraction = 0.8, held_out = TRUE),
    list(train_fraction = 1, held_out = FALSE)
  )
  for (case in cases) {
    fit <- quick_fit(x, train_fraction = case$train_fraction)
    member <- fit$components[[1L]]$members[[1L]]
    n_trees <- length(member$trees)
    expect_length(member$tree_size, n_trees)
    expect_length(member$tree_depth, n_trees)
    expect_length(member$tree_stage, n_trees)
    expect_named(fit$variable_importance, c("a", "b"))
    expect_identical(dim(residuals(fit)), c(150L, 2L))
    expect_true(all(residuals(fit) >= 0 & residuals(fit) <= 1))
    expect_identical(is.null(member$improvement), !case$held_out)
    s <- summary(fit)
    expect_identical(sum(s$stages$trees), n_trees)
    expect_identical(s$stages$stage, c("marginal: a", "marginal: b", "joint"))
    if (case$held_out) {
      expect_identical(sum(member$improvement$accepted), n_trees)
      expect_equal(
        s$improvement,
        sum(member$improvement$improvement[member$improvement$accepted])
      )
    } else {
      expect_identical(s$stages$attempts, c(5L, 5L, 20L))
      expect_true(is.na(s$improvement))
    }
    expect_output(print(s), "Trees per stage")
    expect_output(print(fit), sprintf("Trees: %d", n_trees))
  }
})

test_that("residuals are closer to uniform than the raw data", {
  x <- two_clusters(400L)
  fit <- quick_fit(x)
  u <- velmora:::to_unit(as.matrix(x), fit$components[[1L]]$maps)
  ks_stat <- function(v) suppressWarnings(stats::ks.test(v, "punif")$statistic)
  expect_lt(ks_stat(residuals(fit)[, "a"]), ks_stat(u[, "a"]))
})

test_that("verbose reports the final fit as a message, not on the console", {
  lines <- character()
  expect_output(withCallingHandlers(
    quick_fit(two_clusters(60L), verbose = TRUE, train_fraction = 1),
    velmora_message_progress = function(m) {
      lines <<- c(lines, conditionMessage(m))
      invokeRestart("muffleMessage")
    }
  ), NA)
  expect_match(lines, "fit members: 1 fit, [0-9]+ trees kept", all = FALSE)
})

test_that("every plot panel draws on a file device", {
  # The panels draw over the support box, so these fits are given a finite
  # one.
  box <- function(d) cbind(rep(-20, d), rep(20, d))
  set.seed(4)
  fits <- list(
    one = quick_fit(stats::rnorm(100L), support = box(1)),
    two = quick_fit(two_clusters(100L), support = box(2)),
    three = quick_fit(cbind(two_clusters(100L), c = stats::runif(100L)),
                      support = box(3)),
    no_held_out = quick_fit(two_clusters(100L), train_fraction = 1,
                            support = box(2))
  )
  path <- tempfile(fileext = ".pdf")
  grDevices::pdf(path)
  on.exit({
    grDevices::dev.off()
    unlink(path)
  })
  seed_before <- .Random.seed
  for (fit in fits) {
    expect_silent(plot(fit, n_grid = 30L))
  }
  # The simulated sample of the pairs view must not disturb the stream.
  expect_identical(.Random.seed, seed_before)
})

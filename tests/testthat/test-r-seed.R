# with_seed() is the one place that seeds R's generator on the user's behalf.

test_that("code run under a seed leaves the user's generator as it was", {
  old_kinds <- RNGkind()
  on.exit(RNGkind(old_kinds[1L], old_kinds[2L], old_kinds[3L]), add = TRUE)
  cases <- list(
    list(name = "default kinds", kinds = NULL),
    list(name = "another kind for the code", kinds = c("L'Ecuyer-CMRG", "Inversion", "Rejection")),
    list(name = "user on another kind", user = "Wichmann-Hill", kinds = NULL)
  )
  for (case in cases) {
    if (!is.null(case$user)) RNGkind(case$user)
    set.seed(5)
    before <- .Random.seed
    user_kinds <- RNGkind()
    kinds <- if (is.null(case$kinds)) user_kinds else case$kinds
    got <- velmora:::with_seed(9L, stats::runif(3), kinds)
    expect_identical(.Random.seed, before, info = case$name)
    expect_identical(RNGkind(), user_kinds, info = case$name)
    # The code saw exactly the stream of that seed under those kinds.
    suppressWarnings(set.seed(9L, kind = kinds[1L], normal.kind = kinds[2L],
                              sample.kind = kinds[3L]))
    expect_identical(got, stats::runif(3), info = case$name)
    RNGkind(old_kinds[1L], old_kinds[2L], old_kinds[3L])
  }
})

test_that("without a seed the code draws from the user's stream, and moves it on", {
  set.seed(3)
  first <- velmora:::with_seed(NULL, stats::runif(2))
  second <- stats::runif(1)
  set.seed(3)
  expect_identical(c(first, second), stats::runif(3))
})

test_that("a session that had no stream yet has none afterwards", {
  env <- globalenv()
  saved <- get0(".Random.seed", envir = env, inherits = FALSE)
  on.exit(if (!is.null(saved)) assign(".Random.seed", saved, envir = env))
  rm(".Random.seed", envir = env)
  velmora:::with_seed(1L, stats::runif(1))
  expect_false(exists(".Random.seed", envir = env, inherits = FALSE))
})

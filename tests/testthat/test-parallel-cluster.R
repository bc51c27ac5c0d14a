# Blocks sent to a socket cluster on this machine, as they would be to other
# machines. One cluster for the whole file.

test_that("a PSOCK cluster gives the results of every other plan", {
  skip_without_futures()
  cl <- parallel::makePSOCKcluster(2L)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  # The workers load velmora from wherever this session found it (under R
  # CMD check, the check's own library).
  parallel::clusterCall(cl, .libPaths, .libPaths())
  old <- future::plan("sequential")
  on.exit(future::plan(old), add = TRUE)

  x <- two_clusters(150L)
  fit <- quick_fit(x)
  pts <- two_clusters(300L, seed = 2)
  sequential <- predict(fit, pts, chunk_size = 7)
  reference <- reference_draws(fit, 120, 5, 11)
  set.seed(8)
  member_seeds <- sample.int(10000L, 3L)
  fit_member <- function(data) {
    velmora(data, n_trees_marginal = 3L, n_trees_joint = 10L)
  }
  set.seed(21)
  members <- velmora:::run_members(member_seeds, fit_member, data = x)
  expect_identical(stats::runif(1), {
    set.seed(21)
    stats::runif(1)
  })

  plans <- list(two_workers = cl, one_worker = cl[1L])
  for (name in names(plans)) {
    future::plan("cluster", workers = plans[[name]])
    expect_identical(predict(fit, pts, chunk_size = 7), sequential, info = name)
    draws <- simulate(fit, 120, seed = 5, chunk_size = 11)
    expect_identical(draw_matrix(draws), reference, info = name)

    # seed = NULL takes the streams from one draw of this session's stream.
    set.seed(30)
    first <- simulate(fit, 40, chunk_size = 11)
    after <- .Random.seed
    assign(".Random.seed", attr(first, "seed"), envir = globalenv())
    again <- simulate(fit, 40, chunk_size = 11)
    expect_identical(again, first, info = name)
    expect_identical(.Random.seed, after, info = name)
    expect_false(identical(draw_matrix(simulate(fit, 40, chunk_size = 11)),
                           draw_matrix(first)), info = name)

    set.seed(21)
    expect_identical(
      velmora:::run_members(member_seeds, fit_member, data = x), members,
      info = name
    )
    expect_identical(stats::runif(1), {
      set.seed(21)
      stats::runif(1)
    }, info = name)
  }
})

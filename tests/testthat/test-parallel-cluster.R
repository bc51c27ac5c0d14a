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
  # Averaged fits and the held-out choice of base run on the workers; each
  # fit seeds itself, so the model and the stream after it match sequential.
  # The option sends even these small fits to the workers.
  old_options <- options(velmora.parallel_fit_values = 0)
  on.exit(options(old_options), add = TRUE)
  fit_averaged <- function() {
    set.seed(21)
    fit <- velmora(x, n_trees_marginal = 3L, n_trees_joint = 10L, n_models = 3L,
                   base = "auto")
    list(members = fit$components[[1L]]$members, base_choice = fit$base_choice,
         next_draw = stats::runif(1))
  }
  averaged <- fit_averaged()
  # Under another generator kind as well: workers must use the caller's.
  old_kinds <- RNGkind("Wichmann-Hill")
  on.exit(RNGkind(old_kinds[1L], old_kinds[2L], old_kinds[3L]), add = TRUE)
  averaged_other_kind <- fit_averaged()
  RNGkind(old_kinds[1L], old_kinds[2L], old_kinds[3L])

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

    expect_identical(fit_averaged(), averaged, info = name)
    RNGkind("Wichmann-Hill")
    expect_identical(fit_averaged(), averaged_other_kind, info = name)
    expect_identical(RNGkind()[1L], "Wichmann-Hill", info = name)
    RNGkind(old_kinds[1L], old_kinds[2L], old_kinds[3L])
  }
})

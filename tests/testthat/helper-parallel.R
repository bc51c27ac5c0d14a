# Shared by the tests of blocks of rows, with and without a parallel future
# plan.

skip_without_futures <- function() {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
}

# The draws a parallel plan must give: block i drawn from the stream that
# future.apply hands to element i for `future.seed = seed`. Computed here,
# in this process, through future.apply's own seeding.
reference_draws <- function(fit, nsim, seed, chunk_size) {
  sizes <- diff(c(seq(0, nsim - 1, by = chunk_size), nsim))
  old <- future::plan("sequential")
  on.exit(future::plan(old), add = TRUE)
  blocks <- future.apply::future_lapply(
    as.list(as.integer(sizes)),
    function(n) unname(velmora:::simulate_chunk(fit, n)),
    future.seed = seed
  )
  do.call(rbind, blocks)
}

# The draws alone, as an unnamed matrix without the seed attribute.
draw_matrix <- function(draws) {
  m <- unname(as.matrix(draws))
  attr(m, "seed") <- NULL
  m
}

#' Draw a sample from a fitted density
#'
#' Uniform draws on the unit cube are pushed back through the inverse of
#' every tree, last tree first, and mapped back to data units by the inverse
#' of each variable's map (see the Support section of [velmora()]). Draws are
#' always finite and inside the support. Points are drawn in blocks of rows,
#' so that memory beyond the result stays bounded.
#'
#' @section Random numbers:
#' Without a parallel [future::plan()] (the default), the draws come from
#' R's random-number stream, one point after the other, whatever
#' `chunk_size`: the first `m` rows of a sample of `nsim > m` points are the
#' whole sample of `m` points drawn under the same seed.
#'
#' Under a parallel plan every block is drawn on a worker from its own
#' L'Ecuyer-CMRG stream, derived from `seed` (or, when `seed` is `NULL`,
#' from one draw of R's current stream) the way
#' `future.apply::future_lapply(future.seed = seed)` derives them. For a
#' given `seed` and `chunk_size` the draws are the same under every
#' parallel plan and any number of workers, but they differ from the draws
#' without a plan. See [velmora_parallel].
#'
#' @param object A `"velmora"` object.
#' @param nsim Number of points to draw, a whole number >= 0.
#' @param seed As in [stats::simulate()]: `NULL` continues the current
#'   random-number stream; an integer is passed to [set.seed()] and the
#'   previous state of `.Random.seed` is restored on exit.
#' @param chunk_size Rows per block, a whole number >= 1, or `NULL` (the
#'   default) for blocks of about 65,000 values (rows times variables).
#'   Without a parallel plan the draws do not depend on it; under one they
#'   do (see Random numbers).
#' @param ... Unused.
#'
#' @return `nsim` points in the units of the data, one per row, with the
#'   fitted column names: a data frame if the model was fitted to a data
#'   frame, else a matrix. Each column has the class it had in the data:
#'   discrete columns hold the value whose cell each draw falls in (see the
#'   section Discrete columns of [velmora()]), as integers, logicals,
#'   factors with the fitted levels, or character strings; a matrix is
#'   integer or logical when all its columns are. Unlike
#'   [stats::simulate()], which returns one column per simulation, each row
#'   is one draw. As there, the result has an attribute `"seed"`: the
#'   value of `.Random.seed` before the draws when `seed` is `NULL`, else
#'   `seed` with the RNG kinds as attribute `"kind"`.
#' @importFrom stats simulate
#' @export
#' @examples
#' fit <- velmora(faithful, n_trees_joint = 50)
#' draws <- simulate(fit, 500, seed = 42)
#' plot(draws)
simulate.velmora <- function(object, nsim = 1, seed = NULL, chunk_size = NULL,
                             ...) {
  object <- check_model(object)
  nsim <- check_whole(nsim, "nsim", 0L)
  d <- object$n_vars
  rows <- chunk_rows(chunk_size, d)
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    stats::runif(1)
  }
  parallel <- use_futures()
  if (is.null(seed)) {
    rng_state <- get(".Random.seed", envir = globalenv())
  } else {
    old_seed <- get(".Random.seed", envir = globalenv())
    on.exit(assign(".Random.seed", old_seed, envir = globalenv()))
    if (!parallel) {
      set.seed(seed)
    }
    rng_state <- structure(seed, kind = as.list(RNGkind()))
  }
  bounds <- chunk_bounds(nsim, rows)
  n_chunks <- length(bounds$first)
  sizes <- bounds$last - bounds$first + 1L
  seeds <- if (parallel) chunk_seeds(n_chunks, seed)
  model <- if (parallel) model_for_workers(object) else object
  progress <- chunk_progress(n_chunks)

  # The result is filled block by block: a data frame column by column, so
  # that no matrix of the whole sample is converted at the end.
  vars <- object$var_names
  as_frame <- isTRUE(object$data_frame)
  if (as_frame) {
    draws <- lapply(seq_len(d), function(j) numeric(nsim))
  } else {
    draws <- matrix(0, nsim, d, dimnames = list(NULL, vars))
  }
  for (round in chunk_rounds(n_chunks, parallel)) {
    values <- run_round(as.list(sizes[round]), simulate_kernel,
                        object = model, parallel = parallel,
                        seeds = seeds[round])
    for (k in seq_along(round)) {
      i <- round[k]
      at <- bounds$first[i]:bounds$last[i]
      if (as_frame) {
        for (j in seq_len(d)) {
          draws[[j]][at] <- values[[k]][, j]
        }
      } else {
        draws[at, ] <- values[[k]]
      }
    }
    rm(values)
    free_round()
    progress(length(round))
  }
  columns <- model_columns(object)
  if (any(is_discrete_column(columns))) {
    # Discrete columns take the value of the cell each draw fell in, in the
    # column's class; one column at a time for a data frame.
    draws <- if (as_frame) {
      lapply(seq_len(d), function(j) decode_column(draws[[j]], columns[[j]]))
    } else {
      decode_columns(draws, columns, FALSE)
    }
  }
  if (as_frame) {
    names(draws) <- vars
    draws <- structure(draws, class = "data.frame",
                       row.names = .set_row_names(nsim))
  }
  attr(draws, "seed") <- rng_state
  draws
}

# `n` draws from a checked model, from R's current stream: an n x d double
# matrix in data units with the variable names as column names.
simulate_chunk <- function(object, n) {
  u <- native_simulate(object$trees, n, unit_box(object$n_vars))
  draws <- from_unit(u, object$maps)
  colnames(draws) <- object$var_names
  draws
}

# The block function as the workers call it: block first.
simulate_kernel <- function(n, object) {
  simulate_chunk(object, n)
}

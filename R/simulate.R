#' Draw a sample from a fitted density
#'
#' Uniform draws on the unit cube are pushed back through the inverse of
#' every tree, last tree first, and mapped back to data units by the inverse
#' of each variable's map (see the Support section of [velmora()]). Draws are
#' always finite and inside the support; for a whitened model they are
#' rotated back. Points are drawn in blocks of rows, so that memory beyond the
#' result stays bounded.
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
#' A model with atoms (see the section Atoms, caps, floors and codes of
#' [velmora()]) draws candidates in groups of 4,096 points, each group
#' followed by one `runif()` per point, and keeps each candidate with a
#' probability given by its atoms' weights; without a plan the whole sample
#' is one block, so that its draws still do not depend on `chunk_size`,
#' and each draw costs a few candidates (about 4 on Boston, where five
#' columns have weighed atoms).
#'
#' A model of several fits (`n_models` > 1) picks the fit of every draw of a
#' block with `sample.int(n_models, rows, replace = TRUE)` (one draw from R's
#' generator per point), then simulates each fit's share of the block in
#' turn, first fit first. So with several fits the draws depend on
#' `chunk_size`. A single fit uses no draws to pick.
#'
#' A blend of two bases (see the Base section of [velmora()]) first draws
#' one uniform per point of a block with `runif()`: the points whose
#' uniform is below the weight of the second component come from it, the
#' others from the first. Then the first component draws its points, then
#' the second (each picking its fits as above), and the points are put back
#' in order. So a blend's draws depend on `chunk_size` as well.
#'
#' @param object A `"velmora"` object.
#' @param nsim Number of points to draw, a whole number >= 0.
#' @param seed As in [stats::simulate()]: `NULL` continues the current
#'   random-number stream; an integer is passed to [base::set.seed()] and the
#'   previous state of `.Random.seed` is restored on exit.
#' @param chunk_size Rows per block, a whole number >= 1, or `NULL` (the
#'   default) for blocks of about 65,000 values (rows times variables).
#'   Without a parallel plan the draws do not depend on it; under one they
#'   do (see Random numbers).
#' @param given `NULL` (the default), or a data frame (or matrix with column
#'   names) of values of some of the fitted columns, of one row or of `nsim`
#'   rows: the other columns are then drawn from the fitted conditional given
#'   these values (those of its one row for every draw, or of row i for draw
#'   i), which the draws keep. Cells of `given` may be `NA`: they are drawn
#'   too. The conditional is sampled as [impute()] samples it.
#' @param ... Unused.
#'
#' @return `nsim` points in the units of the data, one per row, with the
#'   fitted column names, in the form of the data the model was fitted to:
#'   a data frame for a data frame, a tibble for a tibble and a
#'   data.table for a data.table (when the package tibble or data.table is
#'   installed; else a data frame, with a message once per session; other
#'   classes of data frame give a plain data frame), a vector for a vector,
#'   else a matrix, without column names when the data had none. A model
#'   that does not record the class of its data (element `data_class`, see
#'   [velmora()]; older models) gives a data frame or a matrix. Each column has the class it had in the data:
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
#' # Waiting times after an eruption of 4.5 minutes.
#' after <- simulate(fit, 200, seed = 1, given = data.frame(eruptions = 4.5))
#' summary(after$waiting)
simulate.velmora <- function(object, nsim = 1, seed = NULL, chunk_size = NULL,
                             given = NULL, ...) {
  object <- check_model(object)
  # The training rows stay here, never shipped to workers.
  object$training_rows <- NULL
  nsim <- check_nsim(nsim)
  if (!is.null(given)) {
    return(simulate_given(object, nsim, seed, given))
  }
  d <- object$n_vars
  parallel <- use_futures()
  # Draws kept by their atom weight come in groups of their own size: in one
  # block from R's stream, they do not depend on `chunk_size`.
  rows <- chunk_rows(chunk_size, d)
  if (!parallel && !is.null(object$atom_weights)) {
    rows <- as.integer(min(max(1, nsim), floor(max_elements / d)))
  }
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    stats::runif(1)
  }
  rng_state <- if (is.null(seed)) {
    get(".Random.seed", envir = globalenv())
  } else {
    structure(seed, kind = as.list(RNGkind()))
  }
  # Without a plan a given seed seeds R's stream for the draws, and the
  # user's stream is restored; under one it derives the blocks' streams.
  draws <- with_seed(
    if (!parallel) seed,
    simulate_blocks(object, nsim, rows, seed, parallel)
  )
  columns <- object$columns
  as_frame <- object$data_frame
  vars <- object$var_names
  d <- object$n_vars
  decoded <- is_decoded_column(columns)
  if (any(decoded)) {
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
    draws <- insert_constants(draws, object$constants, nsim)
    draws <- structure(draws, class = "data.frame",
                       row.names = .set_row_names(nsim))
  } else {
    draws <- insert_constants(draws, object$constants, nsim)
  }
  draws <- shape_draws(draws, object)
  attr(draws, "seed") <- rng_state
  draws
}

# The draws, block by block, from R's current stream or, under a parallel
# plan, from the blocks' own streams: a list of columns when the model was
# fitted to a data frame, else a double matrix.
simulate_blocks <- function(object, nsim, rows, seed, parallel) {
  d <- object$n_vars
  bounds <- chunk_bounds(nsim, rows)
  n_chunks <- length(bounds$first)
  sizes <- bounds$last - bounds$first + 1L
  seeds <- if (parallel) chunk_seeds(n_chunks, seed)
  model <- if (parallel) model_for_workers(object) else object
  progress <- chunk_progress(n_chunks)

  # The result is filled block by block: a data frame column by column, so
  # that no matrix of the whole sample is converted at the end.
  as_frame <- object$data_frame
  if (as_frame) {
    draws <- lapply(seq_len(d), function(j) numeric(nsim))
  } else {
    draws <- matrix(0, nsim, d, dimnames = list(NULL, object$var_names))
  }
  for (round in chunk_rounds(n_chunks, parallel)) {
    values <- run_tasks(as.list(sizes[round]), simulate_kernel,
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
    free_round(sum(sizes[round]) * d)
    progress(length(round))
  }
  draws
}

# The number of draws: a whole number from 0 to the longest vector R can
# index as a column (.Machine$integer.max rows).
check_nsim <- function(nsim) {
  if (is.numeric(nsim) && length(nsim) == 1L && is.finite(nsim) &&
      nsim == round(nsim) && nsim > .Machine$integer.max) {
    abort(
      "`nsim` must be at most ", format(.Machine$integer.max, big.mark = ","),
      " (the most rows a column can hold), not ",
      format(nsim, big.mark = ",", scientific = FALSE), "; draw in several calls."
    )
  }
  check_whole(nsim, "nsim", 0L)
}

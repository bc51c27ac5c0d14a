#' Draw a sample from a fitted density
#'
#' Uniform draws on the unit cube are pushed back through the inverse of
#' every tree, last tree first, and mapped back to data units by the inverse
#' of each variable's map (see the Support section of [velmora()]) and, for a
#' whitened model, rotated back. Draws are always finite and inside the
#' support.
#'
#' A model of several fits (`n_models` > 1) first picks the fit of every draw
#' with `sample.int(n_models, nsim, replace = TRUE)` (`nsim` draws from R's
#' generator), then simulates each fit's share of the points in turn, first
#' fit first. A single fit uses no draws to pick.
#'
#' @param object A `"velmora"` object.
#' @param nsim Number of points to draw, a whole number >= 0.
#' @param seed As in [stats::simulate()]: `NULL` continues the current
#'   random-number stream; an integer is passed to [set.seed()] and the
#'   previous state of `.Random.seed` is restored on exit.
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
simulate.velmora <- function(object, nsim = 1, seed = NULL, ...) {
  object <- check_model(object)
  nsim <- check_whole(nsim, "nsim", 0L)
  check_size(nsim, object$n_vars, "A sample of `nsim` points")
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    stats::runif(1)
  }
  if (is.null(seed)) {
    rng_state <- get(".Random.seed", envir = globalenv())
  } else {
    old_seed <- get(".Random.seed", envir = globalenv())
    on.exit(assign(".Random.seed", old_seed, envir = globalenv()))
    set.seed(seed)
    rng_state <- structure(seed, kind = as.list(RNGkind()))
  }
  draws <- decode_columns(
    simulate_chunk(object, nsim), model_columns(object),
    isTRUE(object$data_frame)
  )
  attr(draws, "seed") <- rng_state
  draws
}

# `n` draws from a checked model: an n x d double matrix in data units with
# the variable names as column names.
simulate_chunk <- function(object, n) {
  draws <- model_simulate(object, n)
  colnames(draws) <- object$var_names
  draws
}

# Work on blocks of rows. predict() and simulate() never hold more than a
# block's worth of working copies of the points, and the blocks are what
# travels to other R processes when the user has set a parallel
# future::plan(). The future packages and progressr are optional: they are
# used only once the user has loaded them (which setting a plan or enabling
# progress handlers does), so users of neither pay nothing for them.

# Values (rows x variables) in one block by default. Working on a block costs
# a few passes over a d x rows matrix per tree; blocks of this size stay in
# the processor's cache, and beyond it the speed no longer improves while
# the memory per block keeps growing (bench/large.R, "block size").
chunk_values <- 2^16

# Blocks handed to one future at a time. Starting a future on another process
# costs milliseconds, and the model is sent with every future, so each future
# gets a run of blocks rather than one.
chunks_per_future <- 8L

# Rows per block: `chunk_size` when given, else about `chunk_values` values.
# No block exceeds what one native call can hold.
chunk_rows <- function(chunk_size, d) {
  d <- max(1L, d)
  if (is.null(chunk_size)) {
    rows <- max(1, floor(chunk_values / d))
  } else {
    rows <- check_whole(chunk_size, "chunk_size", 1L)
  }
  as.integer(min(rows, floor(max_elements / d), .Machine$integer.max))
}

# First and last row of each block of `size` rows covering `n` rows.
chunk_bounds <- function(n, size) {
  if (n == 0) {
    return(list(first = integer(0), last = integer(0)))
  }
  first <- seq(1, n, by = size)
  last <- pmin(first + (size - 1), n)
  list(first = as.integer(first), last = as.integer(last))
}

# TRUE when the user has set a plan that runs futures elsewhere than in this
# process. A plan can only be set once future is loaded, so an unloaded future
# means the sequential plan without loading anything.
use_futures <- function() {
  if (!isNamespaceLoaded("future")) {
    return(FALSE)
  }
  parallel <- !inherits(future::plan(), "sequential")
  if (parallel && !requireNamespace("future.apply", quietly = TRUE)) {
    abort(
      "A parallel `future::plan()` is set, but package future.apply, which ",
      "velmora needs to run blocks under it, is not installed. Install it, ",
      "or call `future::plan(\"sequential\")`."
    )
  }
  parallel
}

# Blocks per round: each worker gets one future's run of blocks. Plans with
# no fixed number of workers (job schedulers) get a bounded round too, so
# that the blocks in flight, and with them the memory, stay bounded.
round_size <- function() {
  workers <- future::nbrOfWorkers()
  if (!is.finite(workers)) {
    workers <- 16L
  }
  as.integer(max(1L, workers) * chunks_per_future)
}

# Rounds of block numbers: one block at a time when running here, else as
# many as the workers take at once.
chunk_rounds <- function(n_chunks, parallel) {
  if (n_chunks == 0L) {
    return(list())
  }
  size <- if (parallel) round_size() else 1L
  split(seq_len(n_chunks), (seq_len(n_chunks) - 1L) %/% size)
}

# Applies `kernel(input, ...)` to every input, here or through future.apply.
# `kernel` must be a function of this namespace, so that it travels as a
# reference to the installed package and not with an environment full of the
# caller's data. `seeds` is NULL, or one L'Ecuyer-CMRG seed per input.
run_round <- function(inputs, kernel, ..., parallel, seeds = NULL) {
  if (!parallel) {
    return(lapply(inputs, kernel, ...))
  }
  # Without seeds, NULL rather than FALSE: the native routines save the
  # generator's state even when they draw nothing, which future would
  # otherwise take for unsound random numbers.
  future.apply::future_lapply(
    inputs, kernel, ...,
    future.seed = seeds,
    future.packages = "velmora",
    future.chunk.size = chunks_per_future
  )
}

# R collects garbage when its heap has grown by a share of what is live, so
# with large points and result a block's temporaries would pile up to a
# fraction of the data's size before anything is freed. A minor collection
# after every round frees them while they are young, which is cheap and
# keeps the memory of a call to that of a round (bench/large.R).
free_round <- function() {
  invisible(gc(verbose = FALSE, full = FALSE))
}

# What the workers need of a checked model: everything but the data-sized
# parts kept for diagnostics and the call (which can hold data written into
# it). The improvement tables are kept per fit.
model_for_workers <- function(object) {
  object$residuals <- NULL
  object$sample <- NULL
  object$call <- NULL
  object$members <- lapply(object$members, function(m) {
    m$improvement <- NULL
    m
  })
  object
}

# A function to call with the number of blocks done. It reports through
# progressr, which stays silent unless the user has enabled handlers; a user
# who has done so has loaded it. The progress bar belongs to the caller's
# frame and closes when the caller returns.
chunk_progress <- function(n_chunks, envir = parent.frame()) {
  if (n_chunks < 1L || !isNamespaceLoaded("progressr")) {
    return(function(amount) invisible(NULL))
  }
  p <- progressr::progressor(steps = n_chunks, envir = envir)
  function(amount) p(amount = amount)
}

# One L'Ecuyer-CMRG stream per block, as future.apply derives them for
# `future.seed = seed`: the draws of a block depend on the seed and its
# position only, not on the plan or the number of workers. `seed` NULL takes
# the seed from one draw of R's current stream, which it advances.
chunk_seeds <- function(n_chunks, seed) {
  has_seed <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  old_seed <- if (has_seed) get(".Random.seed", envir = globalenv())
  old_kind <- RNGkind()
  if (is.null(seed)) {
    seed <- sample.int(.Machine$integer.max, 1L)
    old_seed <- get(".Random.seed", envir = globalenv())
    has_seed <- TRUE
  }
  on.exit({
    RNGkind(old_kind[1L], old_kind[2L], old_kind[3L])
    if (has_seed) {
      assign(".Random.seed", old_seed, envir = globalenv())
    }
  })
  set.seed(seed, kind = "L'Ecuyer-CMRG")
  stream <- get(".Random.seed", envir = globalenv())
  seeds <- vector("list", n_chunks)
  for (i in seq_len(n_chunks)) {
    seeds[[i]] <- parallel::nextRNGSubStream(stream)
    stream <- parallel::nextRNGStream(stream)
  }
  seeds
}

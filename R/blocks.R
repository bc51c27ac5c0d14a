# Blocks, the one executor, seeds, and the help page on parallel work.
#
# Work on blocks of rows. predict() and simulate() never hold more than a
# block's worth of working copies of the points, and the blocks are what
# travels to other R processes when the user has set a parallel
# future::plan(). The future packages and progressr are optional: they are
# used only once the user has loaded them (which setting a plan or enabling
# progress handlers does), so users of neither pay nothing for them.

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
  if (n <= size) {
    return(list(first = 1L, last = as.integer(n)))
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
  if (n_chunks == 1L) {
    return(list(1L))
  }
  size <- if (parallel) round_size() else 1L
  split(seq_len(n_chunks), (seq_len(n_chunks) - 1L) %/% size)
}

# The one executor: applies `kernel(task, ...)` to every task, here or,
# when `parallel`, on the workers of the user's future plan through
# future.apply, and returns the results in order. `kernel` must be a function
# of this namespace, so that it travels as a reference to the installed
# package and not with an environment full of the caller's data. `seeds` is
# NULL, TRUE, or one L'Ecuyer-CMRG seed per task, as `future.seed` takes it.
# `per_future` tasks travel together (NULL: spread evenly over the workers).
run_tasks <- function(tasks, kernel, ..., parallel, seeds = NULL,
                      per_future = chunks_per_future) {
  if (!parallel) {
    return(lapply(tasks, kernel, ...))
  }
  # Without seeds, NULL rather than FALSE: the native routines save the
  # generator's state even when they draw nothing, which future would
  # otherwise take for unsound random numbers.
  future.apply::future_lapply(
    tasks, kernel, ...,
    future.seed = seeds,
    future.packages = "velmora",
    future.chunk.size = per_future
  )
}

# Fits, one per task: `task$seed` (NULL to fit from the caller's stream as it
# stands), `task$data` (the name of a matrix in `data`), `task$label` (which
# fit of the call this is, for progress and verbose output) and, optionally,
# `task$rows` to fit on. Seeded fits are independent, so under a parallel
# plan they run on the workers; each seeds the generator itself, under the
# caller's generator kinds, so its fit is the same under every plan, and the
# caller's stream is left as it was.
#
# Fits of fewer than option velmora.parallel_fit_values (default 2^15) values
# (rows times variables) stay here: sending fits to workers costs about a
# second of set-up, which small fits do not repay (`bench/average.R
# workers`).
run_fits <- function(tasks, data, tuning, units = 1) {
  seeded <- !any(vapply(tasks, function(t) is.null(t$seed), logical(1)))
  values <- max(vapply(tasks, function(t) {
    u <- data[[t$data]]
    as.double(if (is.null(t$rows)) nrow(u) else length(t$rows)) * ncol(u)
  }, numeric(1)))
  small <- values < getOption("velmora.parallel_fit_values", 2^15)
  parallel <- seeded && length(tasks) >= 2L && !small && use_futures()
  # Taken now: future.seed switches the generator kind while it runs.
  kinds <- RNGkind()
  # Each fit counts `units` in the report of the call that runs it.
  report <- report_current()
  if (is.null(report)) {
    report <- report_open(length(tasks) * units)
  }
  amount <- units * report$scale
  tasks <- lapply(tasks, function(t) {
    t$amount <- amount
    t
  })
  # future.seed only keeps future from warning about random numbers: each
  # task starts from its own seed under the caller's kinds. It draws from the
  # caller's stream, which is put back.
  fits <- with_seed(NULL, restore = parallel, run_tasks(
    tasks, fit_task, data = data, tuning = tuning, kinds = kinds,
    progress = report$p, parallel = parallel, seeds = if (parallel) TRUE,
    per_future = NULL
  ))
  report$done <- min(report$units, report$done + length(tasks) * units)
  report$fits <- report$fits + length(fits)
  report$trees <- report$trees +
    sum(vapply(fits, function(f) length(f$tree_list), numeric(1)))
  fits
}

# `progress` travels to the workers with the task, and its signals come back
# through future, so it is a progressor or a function of this namespace,
# never a closure over the caller's frame (which holds the data).
fit_task <- function(task, data, tuning, kinds, progress = no_progress) {
  u <- data[[task$data]]
  if (!is.null(task$rows)) {
    u <- u[task$rows, , drop = FALSE]
  }
  label <- task$label
  # Reported once as the fit starts, so that a long fit shows which it is,
  # and once as it ends, with its share of the call's bar.
  progress(message = label, amount = 0)
  fit <- with_seed(task$seed, native_fit(u, tuning), kinds)
  progress(message = label, amount = if (is.null(task$amount)) 1 else task$amount)
  fit
}

# Seeds for the fits, drawn from R's generator so that a fit reproduces
# under set.seed(). Each fit re-seeds from its own value, so the result does
# not depend on the order or the process in which the fits run.
draw_seeds <- function(n) {
  sample.int(.Machine$integer.max, n)
}

# Runs `code` from `seed` under the generator kinds `kinds`, then puts the
# user's generator back as it was: kinds and stream. A NULL seed runs `code`
# on the stream as it stands, and moves it on unless `restore`.
with_seed <- function(seed, code, kinds = RNGkind(), restore = !is.null(seed)) {
  if (!restore) {
    return(code)
  }
  env <- globalenv()
  old_kinds <- RNGkind()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = env, inherits = FALSE)
  on.exit({
    suppressWarnings(RNGkind(old_kinds[1L], old_kinds[2L], old_kinds[3L]))
    if (had) {
      assign(".Random.seed", old, envir = env)
    } else if (exists(".Random.seed", envir = env, inherits = FALSE)) {
      rm(".Random.seed", envir = env)
    }
  })
  if (!is.null(seed)) {
    suppressWarnings(set.seed(seed, kind = kinds[1L], normal.kind = kinds[2L],
                              sample.kind = kinds[3L]))
  }
  code
}

free_round <- function(n_values) {
  if (n_values >= free_round_min_values) {
    invisible(gc(verbose = FALSE, full = FALSE))
  }
}

# What the workers need of a checked model: everything but the data-sized
# parts kept for diagnostics and the call (which can hold data written into
# it). The improvement tables are kept per fit.
model_for_workers <- function(object) {
  components <- lapply(model_components(object), function(k) {
    k$members <- lapply(k$members, function(m) {
      m$improvement <- NULL
      m
    })
    k["residuals"] <- list(NULL)
    k
  })
  object <- components_to_stored(object, components)
  object$sample <- NULL
  object$call <- ""
  object
}

# One L'Ecuyer-CMRG stream per block, as future.apply derives them for
# `future.seed = seed`: the draws of a block depend on the seed and its
# position only, not on the plan or the number of workers. `seed` NULL takes
# the seed from one draw of R's current stream, which it advances.
chunk_seeds <- function(n_chunks, seed) {
  if (is.null(seed)) {
    seed <- sample.int(.Machine$integer.max, 1L)
  }
  kinds <- c("L'Ecuyer-CMRG", RNGkind()[2:3])
  with_seed(seed, {
    stream <- get(".Random.seed", envir = globalenv())
    seeds <- vector("list", n_chunks)
    for (i in seq_len(n_chunks)) {
      seeds[[i]] <- parallel::nextRNGSubStream(stream)
      stream <- parallel::nextRNGStream(stream)
    }
    seeds
  }, kinds)
}

#' Large data, several cores and several machines
#'
#' [predict.velmora()] and [simulate.velmora()] work on blocks of rows
#' (argument `chunk_size`), so that the memory they need beyond the points
#' and the result stays bounded however many points there are. The native
#' library is single-threaded; to use more cores, or more machines, set a
#' [future::plan()] and the blocks are sent to the plan's workers through
#' `future.apply`. The fits of an averaged model (`n_models` of
#' [velmora()]) and the held-out fits with which `base = "auto"` chooses its
#' base run on the workers as well, when one fit's data holds at least
#' `getOption("velmora.parallel_fit_values", 2^15)` values (rows times
#' variables): smaller fits are quicker in the calling session than the
#' set-up of sending them. The packages future, future.apply and progressr are
#' optional: without a plan nothing changes and none of them is loaded.
#'
#' @section Plans:
#' \describe{
#'   \item{One machine, several cores}{`future::plan("multisession",
#'     workers = 4)` starts four background R sessions.}
#'   \item{Several machines}{`future::plan("cluster", workers = c("host1",
#'     "host2"))` starts R over SSH on each host (a name twice gives two
#'     workers there). velmora must be installed on every host. An existing
#'     cluster from [parallel::makePSOCKcluster()] is used with
#'     `future::plan("cluster", workers = cl)`.}
#'   \item{Job schedulers}{With the package future.batchtools, each future
#'     becomes a job of Slurm, SGE, LSF, Torque or OpenLava:
#'     `future::plan(future.batchtools::batchtools_slurm, template =
#'     "slurm.tmpl", resources = list(ncpus = 1, memory = 2000,
#'     walltime = 3600))`, where `slurm.tmpl` is a batchtools job template.
#'     Jobs wait in the queue, so this pays off only for large blocks; set
#'     `chunk_size` so that a block takes minutes rather than milliseconds.}
#'   \item{Back to one process}{`future::plan("sequential")`.}
#' }
#'
#' @section What travels:
#' A fitted model is a plain list, so it travels to the workers as it is.
#' Every future carries the model without its residuals, its stored sample,
#' its improvement table and its call (the trees, the support and the
#' variable names: about 20 bytes per tree node, typically 0.1 to 2 MB),
#' plus a run of 8 blocks: for [predict.velmora()] the blocks' points, 8
#' bytes per value (about 0.5 MB per block by default), and back one double
#' per point; for [simulate.velmora()] the block sizes and the blocks' random
#' seeds, and back 8 bytes per drawn value. Each worker holds one future at a time, and the
#' calling session holds only the blocks of the futures in flight.
#'
#' @section Results under a plan:
#' [velmora()] fits the same model under every plan: each of its fits starts
#' from its own seed, drawn from R's stream before any fit runs.
#' [predict.velmora()] gives the same values, bit for bit, under every plan,
#' every number of workers and every `chunk_size`.
#'
#' [simulate.velmora()] without a plan draws from R's random-number stream,
#' as [stats::runif()] does, and its draws do not depend on `chunk_size`. Under a
#' parallel plan, block `i` is drawn from its own L'Ecuyer-CMRG stream,
#' derived from `seed` (or from one draw of R's current stream when `seed`
#' is `NULL`) as `future.apply::future_lapply(future.seed = seed)` derives
#' them. The draws are then the same under every parallel plan and every
#' number of workers for a given `seed` and `chunk_size`, but not the same as
#' without a plan.
#'
#' @section Progress:
#' Long calls report progress through progressr, one bar per call:
#' [predict.velmora()] and [simulate.velmora()] advance it once per block
#' without a plan and once per round of futures under one, [velmora()] as
#' each of its stages and fits ends (see its Progress section), from the
#' workers when the fits run there. Nothing is shown unless
#' progress handlers are enabled, for example with
#' `progressr::handlers(global = TRUE)` or by wrapping the call in
#' `progressr::with_progress()`.
#'
#' @name velmora_parallel
#' @aliases velmora_parallel
#' @examples
#' fit <- velmora(faithful, n_trees_joint = 50)
#' pts <- data.frame(eruptions = runif(1e4, 1, 6), waiting = runif(1e4, 40, 100))
#' ld <- predict(fit, pts, chunk_size = 2000)
#' \donttest{
#' if (requireNamespace("future.apply", quietly = TRUE)) {
#'   old <- future::plan("multisession", workers = 2)
#'   identical(predict(fit, pts, chunk_size = 2000), ld)
#'   draws <- simulate(fit, 1e4, seed = 1, chunk_size = 2000)
#'   future::plan(old)
#' }
#' }
NULL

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
#' as [runif()] does, and its draws do not depend on `chunk_size`. Under a
#' parallel plan, block `i` is drawn from its own L'Ecuyer-CMRG stream,
#' derived from `seed` (or from one draw of R's current stream when `seed`
#' is `NULL`) as `future.apply::future_lapply(future.seed = seed)` derives
#' them. The draws are then the same under every parallel plan and every
#' number of workers for a given `seed` and `chunk_size`, but not the same as
#' without a plan.
#'
#' @section Progress:
#' Long calls report progress through progressr, once per block without a
#' plan and once per round of futures under one. Nothing is shown unless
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

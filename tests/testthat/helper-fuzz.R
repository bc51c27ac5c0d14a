# Random malformed inputs for the two routines that read a fitted model.
#
# The same generator drives the bounded run in the test suite and the long
# run of tools/fuzz.R, so a seed reported by either reproduces the same case:
#   case <- fuzz_case(seed); fuzz_check(case)
# Every case is a call of one routine; a call must either succeed with a
# result of the right shape or fail with one of the messages below.

fuzz_library_messages <- c(
  "Serialized tree components must have equal non-zero lengths.",
  "Serialized tree ended before reconstruction was complete.",
  "Serialized tree dimension values must be -1 or non-negative.",
  "Serialized tree contains a dimension outside the support.",
  "Serialized tree split locations must lie strictly between 0 and 1.",
  "Serialized tree theta values must be finite.",
  "Serialized tree contains unused node entries.",
  "`support` must have one row per variable and exactly two columns.",
  "`support` must contain only finite values.",
  "Each row of `support` must have a positive width.",
  "`eval_points` must have one column per support row.",
  "`eval_points` must contain only finite values.",
  "`size_simulation` must be non-negative.",
  "mean(): object has no elements",
  "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD"
)

# Rcpp's conversion messages, with their format fields as patterns.
fuzz_conversion_patterns <- c(
  "^Not a matrix\\.$",
  "^Expecting a single value: \\[extent=[0-9]+\\]\\.$",
  "^Not compatible with requested type: \\[type=[a-zA-Z0-9_.]+; target=[a-zA-Z0-9_.]+\\]\\.$",
  "^Object was created without names\\.$",
  "^Index out of bounds: \\[index='[^']*'\\]\\.$",
  "^Could not convert using R function: as\\.list\\.$"
)

fuzz_known_message <- function(msg) {
  msg %in% fuzz_library_messages ||
    any(vapply(fuzz_conversion_patterns, grepl, logical(1), x = msg))
}

# A tree list or tree that is not a list goes through R's as.list(); when R
# itself fails there, R's own error is passed on unchanged, with that call.
fuzz_as_list_error <- function(e) {
  call <- conditionCall(e)
  is.call(call) && identical(call[[1]], as.name("as.list"))
}

# A symbol that is bound nowhere: as.list() on it fails inside R.
fuzz_unbound <- as.name("velmora_fuzz_unbound_object")

# Largest element count of a matrix in the library (32-bit counts).
fuzz_max_elements <- 4294967295

# A random well-formed serialized tree over `d` variables: pre-order split
# dimensions, split proportions and left mass shares, -1 at leaves.
fuzz_tree <- function(d, n_splits) {
  dims <- integer(0)
  props <- numeric(0)
  thetas <- numeric(0)
  pending <- 1L  # nodes still to be written, in pre-order
  budget <- n_splits
  while (pending > 0L) {
    pending <- pending - 1L
    if (budget > 0L && stats::runif(1) < 0.6) {
      budget <- budget - 1L
      dims <- c(dims, sample.int(d, 1L) - 1L)
      props <- c(props, stats::runif(1, 0.01, 0.99))
      thetas <- c(thetas, stats::runif(1))
      pending <- pending + 2L
    } else {
      dims <- c(dims, -1L)
      props <- c(props, -1)
      thetas <- c(thetas, -1)
    }
  }
  list(d = dims, l = props, theta = thetas)
}

# A chain of `depth` splits on variable 0, each left child split again.
fuzz_chain_tree <- function(depth, prop = 0.5, theta = 0.5) {
  list(
    d = c(rep(0L, depth), rep(-1L, depth + 1L)),
    l = c(rep(prop, depth), rep(-1, depth + 1L)),
    theta = c(rep(theta, depth), rep(-1, depth + 1L))
  )
}

# A complete tree of the given depth, splitting the variables in turn.
fuzz_wide_tree <- function(depth, d) {
  # Pre-order levels of a complete tree: a root, then two copies of the
  # next-smaller complete tree one level down.
  level <- 0L
  for (k in seq_len(depth)) level <- c(0L, level + 1L, level + 1L)
  leaf <- level == depth
  list(
    d = ifelse(leaf, -1L, level %% as.integer(d)),
    l = ifelse(leaf, -1, 0.5),
    theta = ifelse(leaf, -1, 0.3)
  )
}

fuzz_pick <- function(x) x[[sample.int(length(x), 1L)]]

fuzz_bad_value <- function() {
  fuzz_pick(list(NA_real_, NaN, Inf, -Inf, 0, 1, -1, -2, 1e300, -0.5, 2))
}

# Damages one serialized tree in one of many ways.
fuzz_mutate_tree <- function(tree, d) {
  n <- length(tree$d)
  at <- sample.int(n, 1L)
  switch(sample.int(22L, 1L),
    tree,
    tree,
    { tree$d[at] <- fuzz_pick(list(-2L, NA_integer_, d, d + 5L, .Machine$integer.max)); tree },
    { tree$d <- as.numeric(tree$d); tree$d[at] <- fuzz_pick(list(NaN, 1e10, -1e10, 0.7, -1.5)); tree },
    { tree$l[at] <- fuzz_bad_value(); tree },
    { tree$theta[at] <- fuzz_bad_value(); tree },
    { tree[[fuzz_pick(c("d", "l", "theta"))]] <- NULL; tree },
    { names(tree)[sample.int(3L, 1L)] <- fuzz_pick(list("D", "", NA_character_)); tree },
    unname(tree),
    { key <- fuzz_pick(c("d", "l", "theta")); tree[[key]] <- tree[[key]][-at]; tree },
    { key <- fuzz_pick(c("d", "l", "theta")); tree[[key]] <- c(tree[[key]], -1); tree },
    { tree$d <- c(tree$d, -1L); tree$l <- c(tree$l, -1); tree$theta <- c(tree$theta, -1); tree },
    { tree$d <- tree$d[-n]; tree$l <- tree$l[-n]; tree$theta <- tree$theta[-n]; tree },
    list(d = integer(0), l = numeric(0), theta = numeric(0)),
    { tree[[fuzz_pick(c("d", "l", "theta"))]] <- fuzz_pick(list(
        "a", letters[seq_len(n)], as.list(seq_len(n)), NULL, complex(n),
        as.raw(seq_len(n) %% 256L), rep(TRUE, n), function(x) x, new.env()
      )); tree },
    unlist(tree),
    as.data.frame(tree),
    fuzz_pick(list(NULL, 1:3, "tree", list(), NA, fuzz_unbound)),
    c(tree, list(extra = 1:3, d = -1L)),
    rev(tree),
    { tree$l <- as.integer(ifelse(tree$l < 0, -1L, 0L)); tree },
    { tree$theta <- as.character(tree$theta); tree }
  )
}

fuzz_support <- function(d) {
  ok <- cbind(stats::runif(d, -5, 0), stats::runif(d, 0.5, 5))
  if (stats::runif(1) < 0.7) return(ok)
  switch(sample.int(13L, 1L),
    matrix(numeric(0), 0, 2),
    cbind(ok, 1),
    t(ok),
    { ok[sample.int(length(ok), 1L)] <- fuzz_pick(list(NA, NaN, Inf, -Inf)); ok },
    { ok[sample.int(d, 1L), 2] <- ok[1, 1]; ok },
    ok[, 2:1, drop = FALSE],
    as.data.frame(ok),
    as.vector(ok),
    matrix(as.character(ok), d, 2),
    matrix(as.integer(round(ok * 10)), d, 2),
    matrix(TRUE, d, 2),
    NULL,
    list(ok)
  )
}

fuzz_points <- function(d) {
  m <- fuzz_pick(list(0L, 1L, 7L, 100L, 1025L, 2500L))
  cols <- if (stats::runif(1) < 0.8) d else max(0L, d + fuzz_pick(list(-1L, 1L, 3L)))
  x <- matrix(stats::runif(m * cols, -0.5, 1.5), m, cols)
  if (stats::runif(1) < 0.7) return(x)
  switch(sample.int(8L, 1L),
    { if (length(x) > 0) x[sample.int(length(x), 1L)] <- fuzz_bad_value(); x },
    as.data.frame(x),
    as.vector(x),
    matrix(as.character(x), m, cols),
    matrix(as.integer(x > 0.5), m, cols),
    NULL,
    { x <- array(0, c(2L, 2L, 2L)); x },
    list(x)
  )
}

fuzz_size <- function(d) {
  if (stats::runif(1) < 0.7) return(fuzz_pick(list(0L, 1L, 10L, 1025L, 3000L)))
  # A huge count is only ever asked for where it cannot fit a 32-bit element
  # count, so that it is refused before anything is allocated.
  huge <- if (is.numeric(d) && d >= 3L) {
    as.integer(min(.Machine$integer.max, ceiling((fuzz_max_elements + 1) / d) +
      sample.int(1000L, 1L)))
  } else {
    -1L
  }
  fuzz_pick(list(
    -1L, -.Machine$integer.max, NA_integer_, NA_real_, NaN, -Inf, Inf,
    1e10, -3.7, 2.9, huge, c(1L, 2L), integer(0), "10", TRUE, list(5L), NULL,
    3 + 0i
  ))
}

fuzz_tree_list <- function(d, deep) {
  n_trees <- fuzz_pick(list(0L, 1L, 2L, 3L, 5L))
  dims <- if (is.numeric(d) && d >= 1L) d else 1L
  trees <- lapply(seq_len(n_trees), function(i) {
    tree <- switch(sample.int(6L, 1L),
      fuzz_chain_tree(if (deep) 5000L else 50L, stats::runif(1, 0.1, 0.9), stats::runif(1)),
      fuzz_wide_tree(if (deep) 12L else 5L, dims),
      list(d = -1L, l = -1, theta = -1),
      fuzz_tree(dims, sample.int(30L, 1L)),
      fuzz_tree(dims, sample.int(30L, 1L)),
      fuzz_tree(dims, 3L)
    )
    if (stats::runif(1) < 0.5) fuzz_mutate_tree(tree, dims) else tree
  })
  if (stats::runif(1) < 0.85) return(trees)
  fuzz_pick(list(
    NULL, 1:3, "trees", as.data.frame(list(a = 1)), unlist(trees),
    pairlist(a = 1), if (length(trees)) trees[[1L]], list(NULL), list(list()),
    fuzz_unbound
  ))
}

# One random call of either routine, fully determined by `seed`.
fuzz_case <- function(seed, deep = FALSE) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (!is.null(old)) assign(".Random.seed", old, globalenv()))
  set.seed(seed)
  d <- sample.int(4L, 1L)
  support <- fuzz_support(d)
  d_used <- if (is.matrix(support)) nrow(support) else d
  trees <- fuzz_tree_list(d_used, deep)
  if (stats::runif(1) < 0.5) {
    list(seed = seed, routine = "evaluate", trees = trees,
         arg = fuzz_points(d_used), support = support)
  } else {
    list(seed = seed, routine = "simulate", trees = trees,
         arg = fuzz_size(d_used), support = support)
  }
}

fuzz_call <- function(case) {
  if (case$routine == "evaluate") {
    .Call(velmora:::`_velmora_evaluate_log_density`, case$trees, case$arg, case$support)
  } else {
    .Call(velmora:::`_velmora_simulation`, case$trees, case$arg, case$support)
  }
}

# Runs one case. Returns NULL when the routine behaved, else a one-line
# description of what went wrong.
fuzz_check <- function(case) {
  result <- tryCatch(
    suppressWarnings(fuzz_call(case)),
    error = function(e) e
  )
  if (inherits(result, "error")) {
    msg <- conditionMessage(result)
    if (fuzz_known_message(msg) || fuzz_as_list_error(result)) return(NULL)
    return(sprintf("seed %s (%s): unexpected message: %s", case$seed, case$routine, msg))
  }
  problem <- if (case$routine == "evaluate") {
    m <- nrow(case$arg)
    if (!is.list(result) || !identical(names(result), c("log_densities", "mean_log_dens_path"))) {
      "result is not the list of log densities and path"
    } else if (!identical(dim(result$log_densities), c(m, 1L))) {
      "log densities do not have one row per point"
    } else if (!identical(ncol(result$mean_log_dens_path), 1L) ||
               nrow(result$mean_log_dens_path) > length(case$trees)) {
      "path has the wrong shape"
    }
  } else {
    n <- suppressWarnings(as.integer(case$arg))
    if (!is.matrix(result) || !is.double(result) ||
        !identical(dim(result), c(n, nrow(case$support)))) {
      "simulation is not an N x d double matrix"
    }
  }
  if (is.null(problem)) NULL else sprintf("seed %s (%s): %s", case$seed, case$routine, problem)
}

# Helpers that reach native code: the raw fitting routine, a checker of the
# serialized tree format, and the test-only harness compiled from the
# package's own sources.

fit_raw <- function(data, split_prob = 0.9, lr_decay = 0.25, max_depth = 5L,
                    n_trees_marginal = 3L, n_trees_joint = 5L,
                    learning_rate = 0.1, min_obs = 5L, n_bins = 8L,
                    train_fraction = 0.8, improvement_threshold = -Inf,
                    window_size = 3L, verbose = FALSE) {
  .Call(velmora:::`_velmora_do_boosting`, data, split_prob, lr_decay,
        max_depth, n_trees_marginal, n_trees_joint, learning_rate, min_obs,
        n_bins, train_fraction, improvement_threshold, window_size, verbose)
}

# Walks a serialized tree in pre-order and returns its node count and depth;
# fails the test if the vectors do not describe exactly one valid tree.
check_serialized_tree <- function(tree, n_vars) {
  expect_named(tree, c("d", "l", "theta"))
  expect_type(tree$d, "integer")
  expect_type(tree$l, "double")
  expect_type(tree$theta, "double")
  n <- length(tree$d)
  expect_true(n >= 1 && length(tree$l) == n && length(tree$theta) == n)
  split <- tree$d >= 0
  expect_true(all(tree$d[split] < n_vars))
  expect_true(all(tree$d[!split] == -1L))
  expect_true(all(tree$l[split] > 0 & tree$l[split] < 1))
  expect_true(all(tree$theta[split] > 0 & tree$theta[split] < 1))
  expect_true(all(tree$l[!split] == -1 & tree$theta[!split] == -1))
  # Depths of the nodes still to be visited; the pre-order must use them up
  # exactly at its last entry.
  open <- 0L
  max_depth <- 0L
  for (i in seq_len(n)) {
    if (length(open) == 0) {
      fail("serialized tree continues after its last leaf")
      return(invisible(NULL))
    }
    depth <- open[length(open)]
    open <- open[-length(open)]
    max_depth <- max(max_depth, depth)
    if (split[i]) open <- c(open, depth + 1L, depth + 1L)
  }
  expect_length(open, 0)
  list(size = n, depth = max_depth)
}

velmora_src_dir <- function() {
  candidates <- c(
    Sys.getenv("VELMORA_SRC"),
    file.path("..", "..", "src"),
    file.path("..", "..", "00_pkg_src", "velmora", "src")
  )
  for (dir in candidates) {
    if (nzchar(dir) && file.exists(file.path(dir, "fitting", "class_boosting.h"))) {
      return(normalizePath(dir))
    }
  }
  NULL
}

# Compiled once per session; later calls return the same environment.
native_hooks <- local({
  hooks <- NULL
  function() {
    if (!is.null(hooks)) return(hooks)
    src <- velmora_src_dir()
    if (is.null(src)) {
      skip("package sources not found: set VELMORA_SRC to the package's src/ directory")
    }
    old <- Sys.getenv("PKG_CPPFLAGS", unset = NA)
    on.exit(if (is.na(old)) Sys.unsetenv("PKG_CPPFLAGS") else Sys.setenv(PKG_CPPFLAGS = old))
    Sys.setenv(PKG_CPPFLAGS = paste0("-I", shQuote(src)))
    env <- new.env()
    Rcpp::sourceCpp(test_path("native", "hooks.cpp"), env = env)
    hooks <<- env
    env
  }
})

# Errors must reach R with exactly this message: no prefix, no suffix.
expect_error_message <- function(object, message) {
  err <- expect_error(object)
  expect_identical(conditionMessage(err), message)
  invisible(err)
}

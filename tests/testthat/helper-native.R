# Helpers that reach native code: the three routines called raw, small
# serialized-tree fixtures, and the test-only harness compiled from the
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

evaluate_model <- function(trees, eval_points, support) {
  .Call(velmora:::`_velmora_evaluate_log_density`, trees, eval_points, support)
}

simulate_model <- function(trees, size, support) {
  .Call(velmora:::`_velmora_simulation`, trees, size, support)
}

serial_tree <- function(d, l = rep(-1, length(d)), theta = rep(-1, length(d))) {
  list(d = as.integer(d), l = as.double(l), theta = as.double(theta))
}

# A root split of dimension `dim` at relative location `l` with left mass
# `theta`; both children are leaves.
one_split <- function(l = 0.5, theta = 0.8, dim = 0L) {
  serial_tree(c(dim, -1L, -1L), c(l, -1, -1), c(theta, -1, -1))
}

unit_support <- function(d) cbind(rep(0, d), rep(1, d))

# Uniforms exactly as the simulation routine draws them: point-major, one
# column per point. R's runif(n, 0, 1) takes unif_rand() and rejects 0 and 1
# in the same way.
draw_uniforms <- function(n, d) matrix(stats::runif(n * d), nrow = d)

# Checks a tree written by the fitting routine and returns its node count and
# depth. Whether the vectors describe exactly one tree is decided by the
# package's own reader; what only the writer of a fit guarantees (types,
# leaf markers, theta strictly inside (0, 1)) is checked here.
check_serialized_tree <- function(tree, n_vars) {
  expect_named(tree, c("d", "l", "theta"))
  expect_type(tree$d, "integer")
  expect_type(tree$l, "double")
  expect_type(tree$theta, "double")
  split <- tree$d >= 0
  expect_true(all(tree$theta[split] > 0 & tree$theta[split] < 1))
  expect_true(all(tree$l[!split] == -1 & tree$theta[!split] == -1))
  read <- native_hooks()$hook_read_tree(tree, n_vars)
  expect_identical(read$written, tree)
  read[c("size", "depth")]
}

velmora_src_dir <- function() {
  candidates <- c(
    Sys.getenv("VELMORA_SRC"),
    file.path("..", "..", "src"),
    file.path("..", "..", "00_pkg_src", "velmora", "src")
  )
  for (dir in candidates) {
    if (nzchar(dir) && file.exists(file.path(dir, "tree", "tree.h"))) {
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
    skip_if_not_installed("RcppArmadillo")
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

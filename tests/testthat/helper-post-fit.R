# Shared pieces of the tests of the fitted-model routines.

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

# Source directory of the package, for tests that compile a native hook
# against the package's own C++ files.
post_fit_src_dir <- function() {
  candidates <- c(
    Sys.getenv("VELMORA_SRC"),
    file.path("..", "..", "src"),
    file.path("..", "..", "00_pkg_src", "velmora", "src")
  )
  candidates <- candidates[nzchar(candidates)]
  found <- candidates[file.exists(file.path(candidates, "post_fit", "tree_maps.cpp"))]
  if (length(found) == 0) NULL else normalizePath(found[[1]])
}

# Compiles tests/testthat/native/post_fit_hooks.cpp once per test run and
# returns an environment holding its functions, or skips.
post_fit_hooks <- local({
  hooks <- NULL
  function() {
    if (!is.null(hooks)) {
      return(hooks)
    }
    src <- post_fit_src_dir()
    if (is.null(src)) {
      testthat::skip("package sources not found; set VELMORA_SRC to the src/ directory")
    }
    testthat::skip_if_not_installed("RcppArmadillo")
    env <- new.env()
    old <- Sys.getenv("PKG_CPPFLAGS", unset = NA)
    Sys.setenv(PKG_CPPFLAGS = paste0("-I", shQuote(src)))
    on.exit(if (is.na(old)) Sys.unsetenv("PKG_CPPFLAGS") else Sys.setenv(PKG_CPPFLAGS = old))
    Rcpp::sourceCpp(testthat::test_path("native", "post_fit_hooks.cpp"), env = env)
    hooks <<- env
    env
  }
})

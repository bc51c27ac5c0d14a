# A chain of 100,000 splits is rebuilt, used and freed with a call stack of
# fixed depth. Split locations are chosen so the deepest cell keeps a width
# of about exp(-1) instead of underflowing.

n_splits <- 100000L
eps <- 1e-5

deep_chains <- list(
  # Every split's right child splits again: d = (0, -1, 0, -1, ..., -1).
  right = list(
    tree = serial_tree(c(rep(c(0L, -1L), n_splits), -1L),
                       c(rep(c(eps, -1), n_splits), -1),
                       c(rep(c(2 * eps, -1), n_splits), -1)),
    point = 0.99,
    term = log(1 - 2 * eps) - log(1 - eps)
  ),
  # Every split's left child splits again: all internal entries come first,
  # so the reader's pre-order stack holds the whole chain.
  left = list(
    tree = serial_tree(c(rep(0L, n_splits), rep(-1L, n_splits + 1L)),
                       c(rep(1 - eps, n_splits), rep(-1, n_splits + 1L)),
                       c(rep(1 - 2 * eps, n_splits), rep(-1, n_splits + 1L))),
    point = 0.01,
    term = log(1 - 2 * eps) - log(1 - eps)
  )
)

test_that("a chain of 100,000 splits is evaluated and simulated", {
  for (name in names(deep_chains)) {
    chain <- deep_chains[[name]]
    res <- evaluate_model(list(chain$tree), matrix(chain$point), unit_support(1))
    expect_equal(as.vector(res$log_densities), n_splits * chain$term,
                 tolerance = 1e-8, info = name)
    set.seed(1)
    x <- simulate_model(list(chain$tree, chain$tree), 50L, unit_support(1))
    expect_true(all(x >= 0 & x <= 1), info = name)
    expect_identical(dim(x), c(50L, 1L), info = name)
  }
})

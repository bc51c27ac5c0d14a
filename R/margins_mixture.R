# Margins of a mixture part. Each component is Gaussian, so the mixture
# over some of its columns is the mixture of the components' marginals with
# the same weights, and given others it is the mixture of the components'
# conditionals, each weight multiplied by its component's density of the
# given values and the weights renormalised row by row. The pooled mixture
# is used: a part conditioned on categorical columns (`by`, `groups`) maps
# with the mixture of a row's categories, which its margins leave to the
# trees and the table.

mixture_covariances <- function(part) {
  lapply(part$chol, function(l) l %*% t(l))
}

# The part over its columns at positions `keep` alone: a mixture part of
# the same weights over part$columns[keep].
mixture_marginal <- function(part, keep) {
  covs <- mixture_covariances(part)
  list(
    type = "mixture", columns = part$columns[keep], weights = part$weights,
    means = part$means[, keep, drop = FALSE],
    chol = lapply(covs, function(s) t(chol(s[keep, keep, drop = FALSE])))
  )
}

# The part given the values of some of its columns (`given`: n x k over
# part$columns, NA in the columns not given, the same in every row):
# list(columns, weights (n x G), means (a list of G n x m matrices), covs
# (a list of G m x m matrices), log_lik (n), the mixture's log density of
# the given values).
mixture_condition <- function(part, given) {
  covs <- mixture_covariances(part)
  parts <- lapply(seq_along(part$weights), function(g) {
    gaussian_condition(part$means[g, ], covs[[g]], given, part$columns)
  })
  log_w <- vapply(seq_along(parts), function(g) {
    log(part$weights[g]) + parts[[g]]$log_lik
  }, numeric(nrow(given)))
  log_w <- matrix(log_w, nrow = nrow(given))
  top <- apply(log_w, 1L, max)
  total <- top + log(rowSums(exp(log_w - top)))
  list(
    columns = parts[[1L]]$columns,
    weights = exp(log_w - total),
    means = lapply(parts, function(p) p$mean),
    covs = lapply(parts, function(p) p$cov),
    log_lik = total
  )
}

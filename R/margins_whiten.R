# Margins of a whitening part. The part is the Gaussian of its columns'
# sample moments: mean `centre`, covariance R diag(scale^2) R'. Its marginal
# over some of them and its conditional given others are Gaussian too, and
# exact.

# The covariance a whitening part stands for.
whiten_covariance <- function(part) {
  r <- part$rotation
  r %*% (t(r) * part$scale^2)
}

# The part over its columns at positions `keep` (among part$columns) alone:
# the Gaussian list(type = "gaussian", columns, mean, cov) of those columns.
whiten_marginal <- function(part, keep) {
  cov <- whiten_covariance(part)
  list(type = "gaussian", columns = part$columns[keep],
       mean = part$centre[keep], cov = cov[keep, keep, drop = FALSE])
}

# The part given the values of some of its columns: `given` is an n x k
# matrix over part$columns, NA in the columns not given (the same ones in
# every row). Returns list(columns, mean (n x m), cov (m x m), log_lik (n),
# the log density of the given values)) for the m columns not given.
whiten_condition <- function(part, given) {
  gaussian_condition(part$centre, whiten_covariance(part), given,
                     part$columns)
}

# The Gaussian N(mu, S) over `columns` given the values `given` (n x k, NA
# where not given, the same columns in every row).
gaussian_condition <- function(mu, S, given, columns = seq_along(mu)) {
  known <- !is.na(given[1L, ])
  o <- which(known)
  m <- which(!known)
  n <- nrow(given)
  if (!length(o)) {
    return(list(columns = columns[m], mean = matrix(mu[m], n, length(m), byrow = TRUE),
                cov = S[m, m, drop = FALSE], log_lik = numeric(n)))
  }
  soo <- S[o, o, drop = FALSE]
  lo <- t(chol(soo))
  dev <- sweep(given[, o, drop = FALSE], 2L, mu[o])
  white <- forwardsolve(lo, t(dev))
  log_lik <- -0.5 * colSums(white^2) - sum(log(diag(lo))) -
    length(o) / 2 * log(2 * pi)
  if (!length(m)) {
    return(list(columns = integer(), mean = matrix(0, n, 0L),
                cov = matrix(0, 0L, 0L), log_lik = log_lik))
  }
  # B = S_mo S_oo^-1, through the factor.
  b <- t(backsolve(t(lo), forwardsolve(lo, S[o, m, drop = FALSE])))
  mean <- sweep(dev %*% t(b), 2L, mu[m], "+")
  cov <- S[m, m, drop = FALSE] - b %*% S[o, m, drop = FALSE]
  cov <- (cov + t(cov)) / 2
  list(columns = columns[m], mean = mean, cov = cov, log_lik = log_lik)
}

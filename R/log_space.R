# Sums and means of densities held as logarithms.
#
# Densities far out in the tails, or of many columns, underflow a double, so
# every sum or mean of densities is taken in log space, shifted by the
# largest term. Each helper keeps the exact sequence of operations with which
# the densities of saved models were recorded: their values must stay bit
# for bit, so none of them may be rewritten into an equivalent form.

# The largest (pmax) or smallest (pmin) value of each column of `m`: a rule
# has few points and a block many rows, so this runs along the short side.
column_extreme <- function(m, f) {
  out <- m[1L, ]
  for (r in seq_len(nrow(m))[-1L]) {
    out <- f(out, m[r, ])
  }
  out
}

# Log of the means of exp(l) along the rows (margin 1: the members of a
# model at each point) or the columns (margin 2: the points of a cell rule
# for each row), shifted by the largest term so that it neither overflows
# nor underflows to -Inf while any term is finite. Each margin keeps the
# arithmetic with which the densities of saved models were recorded (by row
# a sum less log(n), by column a mean), so that those stay bit for bit.
# By column, `top` may give the largest of each column when the caller has
# it already.
log_mean_exp <- function(l, margin, top = column_extreme(l, pmax2)) {
  if (margin == 2L) {
    # ifelse(finite, top, 0) and ifelse(finite, 0, top), without its set-up.
    finite <- is.finite(top)
    top_safe <- top
    top_safe[!finite] <- 0
    beyond <- top
    beyond[finite] <- 0
    # l - rep(top_safe, each = nrow(l)) subtracts as sweep() does, without
    # its set-up.
    return(top_safe + log(colMeans(exp(l - rep(top_safe, each = nrow(l))))) +
      beyond)
  }
  if (ncol(l) == 1L) {
    return(l[, 1L])
  }
  top <- do.call(pmax, c(lapply(seq_len(ncol(l)), function(k) l[, k]), na.rm = FALSE))
  finite <- is.finite(top)
  out <- top
  if (any(finite)) {
    shifted <- exp(l[finite, , drop = FALSE] - top[finite])
    out[finite] <- top[finite] + log(rowSums(shifted)) - log(ncol(l))
  }
  out
}

# Log of sum_c w_c exp(l[, c]) row by row, for the components' log
# densities `l` (one column each) and their `weights`: shifted by the
# largest term so that it neither overflows nor underflows; -Inf where every
# term is, NA where any is. The first weight is taken as the rest of the
# others' (log1p of minus their sum), the others' logs as they are, and the
# terms other than the largest are summed inside one log1p: with two
# components this is the arithmetic with which blended models were
# recorded, so their densities stay bit for bit. A weight of 0 adds exactly
# nothing, so a component of weight 1 gives its own log density.
log_weighted_sum_exp <- function(l, weights) {
  k <- ncol(l)
  log_w <- c(log1p(-sum(weights[-1L])), log(weights[-1L]))
  terms <- lapply(seq_len(k), function(c) l[, c] + log_w[c])
  top <- do.call(pmax, terms)
  # The column of each row's largest term (the first among ties): its term
  # is the 1 in log1p(), the others' shares make the sum.
  largest <- integer(length(top))
  for (c in seq_len(k)) {
    largest[largest == 0L & !is.na(terms[[c]]) & terms[[c]] == top] <- c
  }
  rest <- 0
  for (c in seq_len(k)) {
    share <- exp(terms[[c]] - top)
    share[largest == c] <- 0
    rest <- rest + share
  }
  out <- top + log1p(rest)
  out[!is.na(top) & top == -Inf] <- -Inf
  out
}

# Log of (1 - w) exp(a) + w exp(b), row by row, shifted by the larger term
# so that it neither overflows nor underflows; -Inf where both are, NA where
# either is. At w = 0 (or 1) it is `a` (or `b`) bit for bit.
blend_log <- function(a, b, w) {
  a <- a + log1p(-w)
  b <- b + log(w)
  top <- pmax(a, b)
  out <- top + log1p(exp(-abs(a - b)))
  out[!is.na(top) & top == -Inf] <- -Inf
  out
}

# Log-sum-exp across a list of equal-shaped numeric arrays.
log_sum_exp_list <- function(xs) {
  top <- xs[[1L]]
  for (v in xs[-1L]) top <- pmax2(top, v)
  top[!is.finite(top)] <- 0
  s <- 0
  for (v in xs) s <- s + exp(v - top)
  top + log(s)
}

# Elementwise extremes of two vectors, for the hot loops of predict().

# pmax(a, b) and pmin(a, b) of a double `a` and a `b` of its length or of
# length 1, value for value as R's give them (a NA or NaN of `b` wins, then
# one of `a`), with the attributes of `a`. The mixture map, the column maps
# and the rules over cells run them many times on every batch of points, and
# on a small batch pmax()'s checks of its arguments cost more than the
# comparisons.
#
# Without NA or NaN on either side (as on most batches) the comparison alone
# decides.
pmax2 <- function(a, b) {
  b <- rep_len(b, length(a))
  take <- if (anyNA(a) || anyNA(b)) is.na(b) | (!is.na(a) & b > a) else b > a
  a[take] <- b[take]
  a
}

pmin2 <- function(a, b) {
  b <- rep_len(b, length(a))
  take <- if (anyNA(a) || anyNA(b)) is.na(b) | (!is.na(a) & b < a) else b < a
  a[take] <- b[take]
  a
}

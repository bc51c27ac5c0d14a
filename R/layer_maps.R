# Maps between data units and the unit cube.
#
# Every variable has its own fixed, monotone map onto [0, 1], chosen by the
# kind of its support:
#   - both bounds finite: "affine", (x - lower) / (upper - lower);
#   - otherwise "tails": an affine body over a range taken from the data,
#     with a tail towards each infinite bound that holds a small share of
#     the unit interval. A finite bound ends the body there, with no tail.
# The native routines only ever see unit-cube points and the unit box; the
# log density in data units adds log_jacobian(), the row sums of log map'(x).
#
# A map is a plain list of numbers and strings, stored in the model, so that a
# saved model is data and nothing in it is ever run.

# Decay of the tails, in scales t beyond the body, where the scale is set so
# that the density is continuous at the end of the body ("exponential", the
# one decay stored models name): the density falls like exp(-t) up to
# t = tail_switch and like t^-2 beyond, so that its log stays finite for
# every finite x whatever the scale of the data (exp(-t) alone underflows
# once t passes the largest double); the mass beyond the switch is exp(-30),
# about 1e-13 of the tail's share.

map_decays <- "exponential"

# Maps for the columns of the training matrix `x` (finite values, inside
# `support`) and the support, a d x 2 matrix that may hold infinite bounds.
fit_maps <- function(x, support) {
  lapply(seq_len(ncol(x)), function(j) {
    fit_map(x[, j], support[j, 1L], support[j, 2L])
  })
}

fit_map <- function(v, lower, upper) {
  if (is.finite(lower) && is.finite(upper)) {
    return(list(type = "affine", lower = lower, upper = upper))
  }
  lo <- min(v)
  hi <- max(v)
  # The body reaches a finite bound; towards an infinite one it ends at the
  # sample's extreme value, or a margin beyond.
  a <- if (is.finite(lower)) lower else lo
  b <- if (is.finite(upper)) upper else hi
  pad <- body_margin * (b - a)
  if (!(b > a)) pad <- flat_pad(lo)
  if (!is.finite(lower)) a <- lo - pad
  if (!is.finite(upper)) b <- hi + pad
  list(
    type = "tails",
    lower = a,
    upper = b,
    share_lower = if (is.finite(lower)) 0 else tail_share,
    share_upper = if (is.finite(upper)) 0 else tail_share,
    bound_lower = lower,
    bound_upper = upper,
    decay = "exponential"
  )
}

# A constant column still needs a body of positive width; scale it with the
# value so that the ends stay distinct in floating point.
flat_pad <- function(value) {
  max(0.5, 0.05 * abs(value))
}

# Data units to the unit cube, column by column. Values outside a finite
# bound land on 0 or 1 (they get log_jacobian() -Inf); NA stays NA.
to_unit <- function(x, maps) {
  u <- x
  for (j in seq_along(maps)) {
    u[, j] <- map_forward(x[, j], maps[[j]])
  }
  u
}

# The unit cube back to data units. Draws land inside the support and are
# always finite.
from_unit <- function(u, maps) {
  x <- u
  for (j in seq_along(maps)) {
    x[, j] <- map_inverse(u[, j], maps[[j]])
  }
  x
}

# Row sums of log map'(x): -Inf outside a finite bound or at an infinite
# value, NA where a value is missing. Computed in log form, so that it stays
# finite at |x| = 1e300 and beyond the point where the map rounds to 0 or 1.
log_jacobian <- function(x, maps) {
  out <- numeric(nrow(x))
  for (j in seq_along(maps)) {
    out <- out + map_log_slope(x[, j], maps[[j]])
  }
  out
}

# ---- one variable -------------------------------------------------------------
#
# The map of one column is a layer on that column alone: its type selects
# forward, inverse, log slope and bounds in `map_types`, with the numeric
# fields it needs. A column's margin needs nothing of the others, so the
# maps marginalise and condition column by column.

map_forward <- function(v, m) map_types[[m$type]]$forward(v, m)

map_inverse <- function(u, m) {
  x <- map_types[[m$type]]$inverse(u, m)
  bounds <- map_bounds(m)
  lower <- max(bounds[1L], -.Machine$double.xmax)
  upper <- min(bounds[2L], .Machine$double.xmax)
  pmin(pmax(x, lower), upper)
}

map_log_slope <- function(v, m) {
  bounds <- map_bounds(m)
  out <- map_types[[m$type]]$log_slope(v, m)
  out[v < bounds[1L] | v > bounds[2L] | is.infinite(v)] <- -Inf
  out[is.na(v)] <- NA_real_
  out
}

# The support of a map: where its density is positive.
map_bounds <- function(m) map_types[[m$type]]$bounds(m)

affine_forward <- function(v, m) {
  # Rounding in the division can land a hair outside [0, 1]; the fit
  # refuses such values, so clamp them.
  u <- (v - m$lower) / (m$upper - m$lower)
  pmin2(pmax2(u, 0), 1)
}

tails_forward <- function(v, m) {
  g <- tails_slope(m)
  u <- m$share_lower + g * (v - m$lower)
  low <- which(v < m$lower)
  high <- which(v > m$upper)
  if (length(low)) {
    u[low] <- if (m$share_lower > 0) {
      t <- (m$lower - v[low]) / (m$share_lower / g)
      m$share_lower * tail_mass(t)
    } else {
      0
    }
  }
  if (length(high)) {
    u[high] <- if (m$share_upper > 0) {
      t <- (v[high] - m$upper) / (m$share_upper / g)
      1 - m$share_upper * tail_mass(t)
    } else {
      1
    }
  }
  pmin2(pmax2(u, 0), 1)
}

tails_inverse <- function(u, m) {
  g <- tails_slope(m)
  x <- m$lower + (u - m$share_lower) / g
  low <- which(u < m$share_lower)
  high <- which(u > 1 - m$share_upper)
  # u = 0 or 1 would be an infinite end: take the smallest positive mass.
  if (length(low)) {
    q <- pmax(u[low] / m$share_lower, .Machine$double.xmin)
    x[low] <- m$lower - (m$share_lower / g) * tail_quantile(q)
  }
  if (length(high)) {
    q <- pmax((1 - u[high]) / m$share_upper, .Machine$double.xmin)
    x[high] <- m$upper + (m$share_upper / g) * tail_quantile(q)
  }
  x
}

tails_log_slope <- function(v, m) {
  g <- tails_slope(m)
  out <- rep(log(g), length(v))
  low <- which(v < m$lower)
  high <- which(v > m$upper)
  if (length(low) && m$share_lower > 0) {
    out[low] <- log(g) +
      tail_log_density(m$lower - v[low], m$share_lower / g)
  }
  if (length(high) && m$share_upper > 0) {
    out[high] <- log(g) +
      tail_log_density(v[high] - m$upper, m$share_upper / g)
  }
  out
}

# NULL, or what is wrong with a map whose fields are numbers of the right
# names: the body must have positive width inside the bounds, and each
# share lie in [0, 1), the two leaving the body some of [0, 1].
affine_validate <- function(m) {
  if (!(is.finite(m$lower) && is.finite(m$upper) && m$lower < m$upper)) {
    return("must have finite `lower` < `upper`")
  }
  NULL
}

tails_validate <- function(m) {
  if (!(is.finite(m$lower) && is.finite(m$upper) && m$lower < m$upper)) {
    return("must have finite `lower` < `upper`")
  }
  if (!(m$bound_lower <= m$lower && m$upper <= m$bound_upper)) {
    return("must have its body inside `bound_lower` and `bound_upper`")
  }
  shares <- c(m$share_lower, m$share_upper)
  if (!all(is.finite(shares) & shares >= 0 & shares < 1) || sum(shares) >= 1) {
    return("must have tail shares in [0, 1) that leave the body a share")
  }
  # A share towards a finite bound would hold mass beyond it; none towards
  # an infinite bound would leave the draws no way there.
  if ((m$share_lower > 0) == is.finite(m$bound_lower) ||
      (m$share_upper > 0) == is.finite(m$bound_upper)) {
    return("must have a tail towards each infinite bound and none towards a finite one")
  }
  if (!(is_plain_string(m$decay) && m$decay %in% map_decays)) {
    return(paste0("must have a known `decay`: ", paste0("\"", map_decays, "\"", collapse = ", ")))
  }
  NULL
}

# The map types this version reads: the numeric fields each needs, its
# functions, and its checker.
map_types <- list(
  affine = list(
    fields = c("lower", "upper"),
    forward = affine_forward,
    inverse = function(u, m) u * (m$upper - m$lower) + m$lower,
    log_slope = function(v, m) rep(-log(m$upper - m$lower), length(v)),
    bounds = function(m) c(m$lower, m$upper),
    validate = affine_validate
  ),
  tails = list(
    fields = c(
      "lower", "upper", "share_lower", "share_upper", "bound_lower",
      "bound_upper"
    ),
    forward = tails_forward,
    inverse = tails_inverse,
    log_slope = tails_log_slope,
    bounds = function(m) c(m$bound_lower, m$bound_upper),
    validate = tails_validate
  )
)

# A tail in scales t >= 0 beyond the end of the body: the share of the tail's
# mass beyond t, its inverse, and the log of its density relative to the
# density at t = 0 (which is 1 per scale).
tail_mass <- function(t) {
  far <- t > tail_switch
  out <- exp(-t)
  out[far] <- exp(-tail_switch) / (1 + t[far] - tail_switch)
  out
}

# The inverse of tail_mass(): exp(-t) = q gives t = -log(q) up to the
# switch; beyond it, exp(-s) / (1 + t - s) = q gives t = s + exp(-s) / q - 1,
# which stays finite for the smallest positive q.
tail_quantile <- function(q) {
  edge <- exp(-tail_switch)
  out <- -log(q)
  far <- q < edge
  out[far] <- tail_switch + edge / q[far] - 1
  out
}

# `dist` is the distance beyond the body in data units, `s` the scale. Kept
# finite when dist / s overflows, by taking the logarithms apart.
tail_log_density <- function(dist, s) {
  t <- dist / s
  # log(1 + t - t0) for the points beyond t0.
  log_beyond <- function(idx, t0) {
    out <- log1p(t[idx] - t0)
    big <- !is.finite(t[idx]) & is.finite(dist[idx])
    out[big] <- log(dist[idx][big]) - log(s)
    out
  }
  out <- -t
  far <- which(t > tail_switch)
  if (length(far)) {
    out[far] <- -tail_switch - 2 * log_beyond(far, tail_switch)
  }
  out
}

# Slope of the body of a "tails" map: its share of [0, 1] over its width.
tails_slope <- function(m) {
  (1 - m$share_lower - m$share_upper) / (m$upper - m$lower)
}

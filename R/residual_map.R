# Residual coordinates of new rows: the rows mapped to the unit cube as the
# fit mapped its data, then through the residual map of every kept tree of
# the first fit, in fitting order. This is what the fit stores for its own
# rows; the native routines apply the map but never return it, so it is
# redone here, vectorised over the rows, with the native arithmetic step by
# step so that the fit's own rows come back as it stored them.

# The residual coordinates of the rows `x` (a double matrix in the fitted
# column order, constant columns left out, coded as the fit codes them) under
# one component of a model (see model_components()) and its first fit, the
# columns read as `columns` say: NA rows where a value is missing.
# Discrete and recorded values are spread over their cells as the fit spread
# its data, from a fixed seed that leaves the caller's stream alone.
residual_coordinates <- function(component, columns, x) {
  out <- matrix(NA_real_, nrow(x), ncol(x))
  colnames(out) <- component$coord_names
  known <- !rowSums(is.na(x))
  if (!any(known)) {
    return(out)
  }
  x <- x[known, , drop = FALSE]
  if (any(is_cell_column(columns))) {
    x <- with_seed(1L, spread_columns(x, columns))
  }
  u <- to_unit(layers_forward(x, component$base)$z, component$maps)
  for (tree in component$members[[1L]]$trees) {
    # A lone leaf maps every point to itself.
    if (length(tree$d) > 1L) u <- tree_residuals(tree, u)
  }
  out[known, ] <- u
  out
}

# Every split node of a stored tree (the vectors `d`, `l` and `theta` in
# depth-first order, `d` -1 at a leaf) with what the residual map needs: the
# variable it splits (1-based), its split point, the bounds of its box along
# that variable, its children (0 at a leaf), and the slopes of the map on
# each side, as the native tree computes them.
tree_nodes <- function(tree, d) {
  dims <- as.integer(tree$d)
  prop <- as.double(tree$l)
  theta <- as.double(tree$theta)
  n <- length(dims)
  lower <- matrix(0, n, d)
  upper <- matrix(1, n, d)
  split <- lo <- hi <- numeric(n)
  left <- right <- integer(n)
  # Split nodes whose right child has not been reached yet: in depth-first
  # order the node after a leaf is the right child of the latest of them.
  open <- integer()
  for (i in seq_len(n)) {
    if (dims[i] >= 0L) {
      k <- dims[i] + 1L
      lo[i] <- lower[i, k]
      hi[i] <- upper[i, k]
      split[i] <- (hi[i] - lo[i]) * prop[i] + lo[i]
      left[i] <- i + 1L
      lower[i + 1L, ] <- lower[i, ]
      upper[i + 1L, ] <- upper[i, ]
      upper[i + 1L, k] <- split[i]
      open <- c(open, i)
    } else if (i < n) {
      p <- open[length(open)]
      open <- open[-length(open)]
      right[p] <- i + 1L
      lower[i + 1L, ] <- lower[p, ]
      upper[i + 1L, ] <- upper[p, ]
      lower[i + 1L, dims[p] + 1L] <- split[p]
    }
  }
  list(
    k = dims + 1L, split = split, lo = lo, hi = hi, left = left, right = right,
    left_slope = theta / prop, right_slope = (1 - theta) / (1 - prop)
  )
}

# The points `u` (one per row) through a tree's residual map: each point
# descends to its leaf (at most the split point goes left, NaN goes right),
# then every split on its path, from the deepest up to the root, stretches
# the point's side so that the side's probability becomes its length share.
tree_residuals <- function(tree, u) {
  nodes <- tree_nodes(tree, ncol(u))
  m <- nrow(u)
  at <- rep(1L, m)
  path <- list()
  repeat {
    rows <- which(nodes$left[at] > 0L)
    if (length(rows) == 0L) break
    node <- at[rows]
    goes_left <- nodes$split[node] >= u[cbind(rows, nodes$k[node])]
    goes_left[is.na(goes_left)] <- FALSE
    path[[length(path) + 1L]] <- list(rows = rows, node = node, left = goes_left)
    child <- nodes$right[node]
    child[goes_left] <- nodes$left[node[goes_left]]
    at[rows] <- child
  }
  for (step in rev(path)) {
    node <- step$node
    cell <- cbind(step$rows, nodes$k[node])
    slope <- nodes$right_slope[node]
    edge <- nodes$hi[node]
    left <- step$left
    slope[left] <- nodes$left_slope[node[left]]
    edge[left] <- nodes$lo[node[left]]
    u[cell] <- slope * (u[cell] - edge) + edge
  }
  u
}

# New rows as the model reads them for its residuals: the user's points
# checked and matched to the fitted columns, constant columns left out.
residual_rows <- function(object, newdata, arg) {
  check_point_types(newdata, arg)
  points <- split_constant_points(object, newdata, arg)$points
  columns <- match_columns(object, points, arg)
  take_rows(object, points, seq_len(NROW(points)), columns, arg)
}

# The error of a model saved without its training rows when a view or
# residuals() needs rows and none were given.
abort_no_rows <- function(what) {
  abort(
    what, " needs rows of data, and this model was saved without its ",
    "training rows (velmora_save() with keep_data = FALSE): pass the rows ",
    "as `newdata`."
  )
}

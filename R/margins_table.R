# Margins of a table part, exact: the joint over all combinations of levels
# is summed over the columns left out, or sliced at the given codes and
# renormalised.

# Largest number of cells of the full joint that the margins build from a
# chain; a larger chain has no exact margins here.
table_margin_max_cells <- 2^20

# The full joint of a part as an array of dims n_levels (first column
# fastest), or NULL when a chain has more cells than the limit above.
table_joint <- function(part) {
  dims <- part$n_levels
  if (part$form == "joint") {
    return(array(part$probs, dims))
  }
  if (prod(as.double(dims)) > table_margin_max_cells) {
    return(NULL)
  }
  cells <- as.matrix(expand.grid(lapply(dims, seq_len)))
  array(exp(table_log_mass(cells, part)), dims)
}

# The part over its columns at positions `keep` alone: a table part of form
# "joint" over part$columns[keep], or NULL when the joint is too large.
table_marginal <- function(part, keep) {
  joint <- table_joint(part)
  if (is.null(joint)) {
    return(NULL)
  }
  probs <- as.vector(apply(joint, keep, sum))
  list(type = "table", form = "joint", columns = part$columns[keep],
       n_levels = part$n_levels[keep], first = part$first[keep],
       discount = if (is.null(part$discount)) 1 else part$discount,
       probs = probs / sum(probs))
}

# The part given the codes of some of its columns (`given`: n x k codes
# over part$columns, NA in the columns not given, the same in every row):
# list(columns, n_levels (of those not given), probs (n x cells, each row
# the conditional over the combinations of the others, first fastest),
# log_lik (n), the log mass of the given codes); NULL when the joint is too
# large.
table_condition <- function(part, given) {
  joint <- table_joint(part)
  if (is.null(joint)) {
    return(NULL)
  }
  known <- !is.na(given[1L, ])
  o <- which(known)
  m <- which(!known)
  dims <- part$n_levels
  # Columns not given first, so that each row's slice is a block.
  flat <- matrix(aperm(joint, c(m, o)), nrow = prod(dims[m]))
  at <- if (length(o)) table_cell_index(given[, o, drop = FALSE], dims[o]) else
    rep(1, nrow(given))
  slice <- t(flat[, at, drop = FALSE])
  total <- rowSums(slice)
  list(columns = part$columns[m], n_levels = dims[m],
       probs = slice / total, log_lik = log(total))
}

# The table base of categorical columns: its smoothed joint (or chain of
# conditionals), the interval map the trees see, and reading draws back.

fit_table_part <- velmora:::fit_table_part
table_forward <- velmora:::table_forward
table_log_mass <- velmora:::table_log_mass
table_inverse <- velmora:::table_inverse
check_table_part <- velmora:::check_table_part

# Contingency table -> one row of integer codes per counted case.
expand_table <- function(tab) {
  df <- as.data.frame(as.table(tab))
  df <- df[rep(seq_len(nrow(df)), df$Freq), names(df) != "Freq", drop = FALSE]
  m <- sapply(df, as.integer)
  dimnames(m) <- NULL
  m
}

all_cells <- function(n_levels) {
  m <- as.matrix(expand.grid(lapply(n_levels, seq_len)))
  dimnames(m) <- NULL
  m
}

# Three columns: a, a copy of a, and a column that depends on a. Level 4 of
# the first column is never seen, nor is any disagreement of the copy.
linked_codes <- function(n = 90L) {
  a <- rep(1:3, length.out = n)
  cbind(a, a, ifelse(seq_len(n) %% 5 == 0, 1L, a %% 2L + 1L))
}
linked_levels <- c(4L, 4L, 2L)

# Parts of both forms on the same data: max_cells decides the form.
linked_parts <- function() {
  codes <- linked_codes()
  list(
    joint = fit_table_part(codes, c(2L, 5L, 7L), linked_levels),
    chain = fit_table_part(codes, c(2L, 5L, 7L), linked_levels, max_cells = 16)
  )
}

test_that("both forms are proper distributions over every cell, unseen ones included", {
  parts <- linked_parts()
  expect_identical(parts$joint$form, "joint")
  expect_identical(parts$chain$form, "chain")
  cells <- all_cells(linked_levels)
  seen <- unique(linked_codes())
  is_seen <- do.call(paste, as.data.frame(cells)) %in%
    do.call(paste, as.data.frame(seen))
  for (part in parts) {
    expect_true(check_table_part(part, linked_levels))
    mass <- exp(table_log_mass(cells, part))
    expect_equal(sum(mass), 1, tolerance = 1e-12)
    expect_true(all(mass > 0))
    # Smoothing lends unseen cells mass, but far less than any seen one.
    expect_lt(max(mass[!is_seen]), min(mass[is_seen]))
  }
  # The joint form's mass is its stored table.
  expect_equal(exp(table_log_mass(cells, parts$joint)), parts$joint$probs,
               tolerance = 1e-12)
  # The chain conditions the copy on its original.
  expect_identical(parts$chain$conditionals[[2]]$parents, 1L)
  # The joint's margin over columns 7 and 2 (in that order) sums the other
  # out, cell by cell, and is a table part of its own.
  margin <- velmora:::table_marginal_of_columns(parts$joint, c(7L, 2L))
  expect_true(check_table_part(margin, linked_levels[c(3L, 1L)]))
  mass <- exp(table_log_mass(cells, parts$joint))
  by_cell <- tapply(mass, list(cells[, 3L], cells[, 1L]), sum)
  expect_equal(margin$probs, as.vector(by_cell), tolerance = 1e-12)
  expect_error(velmora:::table_marginal_of_columns(parts$chain, 2L),
               class = "velmora_error_unsupported")
})

test_that("intervals tile the unit coordinates and are read back to their codes", {
  set.seed(1)
  # A chain whose last column has 10^3 contexts, so that the search over
  # all contexts at once works on large shifted values.
  many_levels <- c(3L, 10L, 10L, 10L, 9L)
  many <- sapply(many_levels[1:4], sample.int, size = 6000L, replace = TRUE)
  many <- cbind(many, (many[, 2] + many[, 3] * many[, 4]) %% 9L + 1L)
  parts <- c(
    linked_parts(),
    list(contexts = fit_table_part(many, 1:5, many_levels, max_cells = 9000))
  )
  expect_identical(parts$contexts$conditionals[[5]]$parents, 2:4)
  for (part in parts) {
    n_levels <- part$n_levels
    cells <- all_cells(n_levels)
    ends <- table_forward(cells, part)
    upper <- ends$lower + ends$width
    expect_true(all(ends$width > 0))
    # Within each column, given the codes before it, the intervals of the
    # codes follow each other from 0 to 1.
    for (j in seq_along(n_levels)) {
      first <- cells[, j] == 1L
      last <- cells[, j] == n_levels[j]
      expect_equal(ends$lower[first, j], rep(0, sum(first)))
      expect_equal(upper[last, j], rep(1, sum(last)), tolerance = 1e-12)
      nxt <- cells
      nxt[, j] <- nxt[, j] + 1L
      inner <- !last
      expect_equal(
        table_forward(nxt[inner, , drop = FALSE], part)$lower[, j],
        upper[inner, j], tolerance = 1e-12
      )
    }
    # A lower end belongs to its code and the point just below it to the
    # code before: the search over contexts must not round across a
    # boundary.
    expect_equal(table_inverse(ends$lower, part), cells)
    below <- ends$lower
    below[below > 0] <- below[below > 0] * (1 - 1e-15)
    prev <- cells
    prev[ends$lower > 0] <- prev[ends$lower > 0] - 1L
    # Shift one column at a time: the columns after it are then read in
    # another context.
    for (j in seq_along(n_levels)) {
      t <- ends$lower
      t[, j] <- below[, j]
      expect_equal(table_inverse(t, part)[, j], prev[, j])
    }
    u <- matrix(runif(length(cells)), nrow = nrow(cells))
    expect_equal(table_inverse(ends$lower + u * ends$width, part), cells)
  }
  # Coordinates a rounding past the ends still decode.
  part <- parts$joint
  expect_equal(table_inverse(matrix(c(-1e-12, 1 + 1e-12), 2, 3), part)[, 1],
               c(1L, linked_levels[1]))
})

test_that("copies of a factor stay together in draws", {
  set.seed(2)
  f <- sample.int(3L, 200L, replace = TRUE, prob = c(0.6, 0.3, 0.1))
  # Two copies in the joint form; three in a chain of pairs.
  for (copies in 2:3) {
    part <- fit_table_part(matrix(f, 200L, copies), seq_len(copies),
                           rep(3L, copies), max_cells = 9)
    expect_identical(part$form, c("joint", "chain")[copies - 1L])
    draws <- table_inverse(matrix(runif(1e4 * copies), ncol = copies), part)
    expect_gte(mean(rowSums(draws == draws[, 1]) == copies), 0.99)
  }
})

test_that("the smoothing follows the rows left out in turn", {
  set.seed(3)
  # Few rows over many cells: much of the held-out mass falls on cells the
  # other rows lack, so the discount is large. Many rows over a few cells:
  # it stays at its floor.
  sparse <- matrix(sample.int(8L, 120L, replace = TRUE), ncol = 2)
  dense <- matrix(sample.int(2L, 4000L, replace = TRUE), ncol = 2)
  d_sparse <- fit_table_part(sparse, 1:2, c(8L, 8L), max_cells = 64)$discount
  d_dense <- fit_table_part(dense, 1:2, c(2L, 2L))$discount
  expect_gt(d_sparse, 0.5)
  expect_equal(d_dense, 0.1)
  # Independent columns in a chain keep their margins; a dependent one is
  # conditioned.
  indep <- cbind(dense, dense[, 1], sample.int(2L, nrow(dense), replace = TRUE))
  chain <- fit_table_part(indep, 1:4, rep(2L, 4), max_cells = 8)
  expect_identical(chain$form, "chain")
  expect_identical(chain$conditionals[[2]]$parents, integer(0))
  expect_identical(chain$conditionals[[3]]$parents, 1:2)
})

test_that("the fitted joint reproduces contingency tables shipped with R", {
  # Smoothing must not blur well-filled tables: total variation distance of
  # the fitted joint from the observed shares.
  tables <- list(HairEyeColor, UCBAdmissions, Titanic, occupationalStatus)
  for (tab in tables) {
    codes <- expand_table(tab)
    n_levels <- dim(tab)
    part <- fit_table_part(codes, seq_along(n_levels), n_levels)
    cells <- all_cells(n_levels)
    observed <- as.vector(tab) / sum(tab)
    fitted <- exp(table_log_mass(cells, part))
    expect_lt(sum(abs(fitted - observed)) / 2, 0.01)
  }
})

test_that("bad codes, coordinates and arguments are refused by name", {
  part <- linked_parts()$joint
  good <- linked_codes(6L)
  with_bad <- function(i, j, value) {
    good[i, j] <- value
    good
  }
  cases <- list(
    list(call = quote(table_forward(with_bad(2, 3, 3L), part)),
         class = "velmora_error_data",
         msg = "Column 7 of the categorical table has code 3 in row 2; its codes run from 1 to 2."),
    list(call = quote(table_log_mass(with_bad(4, 1, 0L), part)),
         class = "velmora_error_data", msg = "Column 2 .* code 0 in row 4"),
    list(call = quote(table_forward(with_bad(1, 2, NA), part)),
         class = "velmora_error_data", msg = "Column 5 .* code NA in row 1"),
    list(call = quote(table_forward(with_bad(5, 1, 1.5), part)),
         class = "velmora_error_data", msg = "code 1.5 in row 5"),
    list(call = quote(table_forward(good[, 1:2], part)),
         class = "velmora_error_argument", msg = "one column per table column \\(3\\)"),
    list(call = quote(table_inverse(matrix(c(0.5, NA, 0.5), 1, 3), part)),
         class = "velmora_error_argument", msg = "`t` must be a numeric matrix of 3 columns"),
    list(call = quote(fit_table_part(good, 1:2, linked_levels)),
         class = "velmora_error_argument", msg = "`columns` must have one position per entry of `n_levels` \\(3\\), not 2.")
  )
  for (case in cases) {
    err <- expect_error(eval(case$call), case$msg, class = case$class)
    expect_s3_class(err, "velmora_error")
  }
})

test_that("damaged parts are named by check_table_part()", {
  parts <- linked_parts()
  damage <- list(
    list(form = "joint", edit = function(p) { p$probs[1] <- p$probs[1] + 0.1; p },
         msg = "joint probabilities"),
    list(form = "joint", edit = function(p) { p$probs <- p$probs[-1]; p },
         msg = "joint probabilities"),
    list(form = "joint", edit = function(p) { p$discount <- 0; p },
         msg = "discount"),
    list(form = "joint", edit = function(p) { p$n_levels <- c(4L, 4L, 3L); p },
         msg = "level counts"),
    list(form = "joint", edit = function(p) { p$columns <- c(2L, 2L, 7L); p },
         msg = "column positions"),
    list(form = "joint", edit = function(p) { p$form <- "tree"; p },
         msg = "form"),
    list(form = "chain", edit = function(p) { p$conditionals[[2]]$parents <- 2L; p },
         msg = "column 2 has parents"),
    list(form = "chain", edit = function(p) { p$conditionals[[2]]$probs[1:2] <- c(1, 0); p },
         msg = "column 2 is not a probability vector"),
    list(form = "chain", edit = function(p) { p$conditionals[[3]] <- NULL; p },
         msg = "one conditional table per column"),
    list(form = "chain", edit = function(p) { p$conditionals[[1]]$discount <- NA_real_; p },
         msg = "column 1 has a smoothing discount"),
    list(form = "chain", edit = function(p) { class(p) <- "table_part"; p },
         msg = "plain list")
  )
  for (case in damage) {
    expect_match(check_table_part(case$edit(parts[[case$form]]), linked_levels),
                 case$msg)
  }
})


# The table base of categorical columns on contingency tables shipped with R
# (expanded to one row per counted case), and its cost at many rows.
#
# 1. Reproduction: for each table, the part is fitted to the rows, 50,000
#    rows are drawn (table_inverse of uniform coordinates) and the total
#    variation distance of the drawn shares from the observed shares is
#    reported, with that of the fitted table itself (no draw noise) and that
#    of 50,000 draws from the observed shares themselves (the noise floor).
#    The chain form is run too, by capping the joint table one cell below
#    its size: the chain then cannot hold the full dependence, so it shows
#    what the fallback loses, not what the table base gives.
# 2. The whole model: velmora() fitted to the rows as factors, then
#    simulate(50000) and predict() at every combination, with the table part
#    (as fitted by default) and without it (the plain cells of width 1, as
#    before the table part existed), side by side under one seed.
# 3. Seconds of fit, forward map and inverse at 10^5 and 10^6 rows.
#
# Usage: Rscript bench/table.R

suppressPackageStartupMessages(library(velmora))
source(file.path("bench", "internals.R"), local = TRUE)
ns <- velmora_internals(c("fit_table_part", "fit_table_base", "table_cell_index",
                          "table_forward", "table_inverse", "table_log_mass",
                          "base_label"))
set.seed(20240611)

expand_table <- function(tab) {
  df <- as.data.frame(as.table(tab))
  df <- df[rep(seq_len(nrow(df)), df$Freq), names(df) != "Freq", drop = FALSE]
  m <- sapply(df, as.integer)
  dimnames(m) <- NULL
  m
}

shares <- function(codes, n_levels) {
  tabulate(ns$table_cell_index(codes, n_levels), prod(n_levels)) / nrow(codes)
}

tv <- function(p, q) sum(abs(p - q)) / 2

source(file.path("bench", "data.R"), local = TRUE)
tables <- bench_tables()
n_draws <- 50000L

rows <- list()
for (name in names(tables)) {
  tab <- tables[[name]]
  codes <- expand_table(tab)
  n_levels <- dim(tab)
  observed <- as.vector(tab) / sum(tab)
  cells <- as.matrix(expand.grid(lapply(n_levels, seq_len)))
  floor_draws <- tabulate(sample.int(length(observed), n_draws, TRUE, observed),
                          length(observed)) / n_draws
  for (form in c("joint", "chain")) {
    max_cells <- if (form == "joint") nrow(codes) else prod(n_levels) - 1
    if (form == "joint" && prod(n_levels) > nrow(codes)) next
    part <- ns$fit_table_part(codes, seq_along(n_levels), n_levels,
                              max_cells = max_cells)
    fitted <- exp(ns$table_log_mass(cells, part))
    t <- matrix(runif(n_draws * length(n_levels)), ncol = length(n_levels))
    drawn <- shares(ns$table_inverse(t, part), n_levels)
    rows[[length(rows) + 1L]] <- data.frame(
      table = name, rows = nrow(codes), cells = prod(n_levels), form = form,
      smoothing = if (form == "joint") format(part$discount, digits = 3) else
        paste(vapply(part$conditionals, function(cond) {
          paste0("[", paste(cond$parents, collapse = ","), "]")
        }, ""), collapse = ""),
      tv_fitted = round(tv(fitted, observed), 4),
      tv_draws = round(tv(drawn, observed), 4),
      tv_noise = round(tv(floor_draws, observed), 4)
    )
  }
}
cat("Reproduction of the tables (total variation distance from the observed shares)\n")
print(do.call(rbind, rows), row.names = FALSE)

cat("\nThe whole model: velmora() + simulate(50000) (total variation distance)\n")
row_keys <- function(df) do.call(paste, c(lapply(df, as.character), sep = "\r"))
whole <- list()
for (name in names(tables)) {
  tab <- tables[[name]]
  d <- bench_table_rows(tab)
  cells <- expand.grid(dimnames(tab))
  observed <- as.vector(tab) / sum(tab)
  for (kind in c("table", "plain")) {
    set.seed(1)
    secs <- system.time(fit <- if (kind == "table") {
      velmora(d)
    } else {
      with_internal_replaced("fit_table_base", function(x, columns) NULL, velmora(d))
    })[["elapsed"]]
    draws <- simulate(fit, n_draws, seed = 2)
    drawn <- tabulate(match(row_keys(draws), row_keys(cells)), nrow(cells)) / n_draws
    p <- exp(predict(fit, cells))
    whole[[length(whole) + 1L]] <- data.frame(
      table = name, rows = nrow(d), cells = nrow(cells), kind = kind,
      base = ns$base_label(fit$components[[1L]]$base), fit_seconds = secs,
      tv_draws = round(tv(drawn, observed), 4),
      tv_predict = round(tv(p, observed), 4),
      sum_predict = round(sum(p), 4)
    )
  }
}
print(do.call(rbind, whole), row.names = FALSE)

cat("\nSeconds at many rows (5 columns of 2, 3, 4, 6 and 10 levels)\n")
n_levels <- c(2L, 3L, 4L, 6L, 10L)
timing <- list()
for (n in c(1e5, 1e6)) {
  codes <- sapply(n_levels, sample.int, size = n, replace = TRUE)
  codes[, 2] <- pmin(codes[, 1] + codes[, 2] - 1L, 3L)
  for (max_cells in c(1440, 100)) {
    fit <- system.time(part <- ns$fit_table_part(codes, 1:5, n_levels,
                                                 max_cells = max_cells))
    fwd <- system.time(ends <- ns$table_forward(codes, part))
    u <- matrix(runif(length(codes)), nrow = n)
    inv <- system.time(back <- ns$table_inverse(ends$lower + u * ends$width, part))
    stopifnot(all(back == codes))
    timing[[length(timing) + 1L]] <- data.frame(
      rows = n, form = part$form, fit = fit[["elapsed"]],
      forward = fwd[["elapsed"]], inverse = inv[["elapsed"]]
    )
  }
}
print(do.call(rbind, timing), row.names = FALSE)

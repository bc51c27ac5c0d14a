# The contingency tables of bench/table.R, synthesised by synthpop's default
# (CART, one column after another) beside velmora's whole model: 50,000 rows
# drawn by each, and the total variation distance of their shares from the
# observed shares.
#
# synthpop is installed by bench/setup-peers.sh into bench/lib:
#   R_LIBS=bench/lib:<library with velmora> Rscript bench/table_synthpop.R

source(file.path("bench", "common.R"), local = TRUE)
suppressPackageStartupMessages({
  library(velmora)
  library(synthpop)
})
bench_begin("table_synthpop")

source(file.path("bench", "data.R"), local = TRUE)
tables <- bench_tables()
n_draws <- 50000L

# Shares of every cell of the table, in the table's own cell order.
cell_shares <- function(d, tab) {
  counts <- table(lapply(seq_along(dimnames(tab)), function(j) {
    factor(as.character(d[[j]]), levels = dimnames(tab)[[j]])
  }))
  as.vector(counts) / nrow(d)
}
tv <- function(p, q) sum(abs(p - q)) / 2

rows <- list()
for (name in names(tables)) {
  tab <- tables[[name]]
  d <- bench_table_rows(tab)
  observed <- as.vector(tab) / sum(tab)
  set.seed(1)
  t_v <- system.time({
    fit <- velmora(d)
    drawn_v <- simulate(fit, n_draws, seed = 1)
  })[["elapsed"]]
  t_s <- system.time(
    drawn_s <- syn(d, k = n_draws, seed = 1, print.flag = FALSE)$syn
  )[["elapsed"]]
  rows[[name]] <- data.frame(
    table = name, rows = nrow(d), cells = length(observed),
    velmora = round(tv(cell_shares(drawn_v, tab), observed), 4),
    synthpop = round(tv(cell_shares(drawn_s, tab), observed), 4),
    velmora_s = round(t_v, 1), synthpop_s = round(t_s, 1)
  )
}
cat("Total variation distance of 50,000 drawn rows from the observed shares\n\n")
print(do.call(rbind, rows), row.names = FALSE)
bench_end()

# Which grids would a user recognise as the way a column was written down?
#
# The grid note ("recorded on a grid") should name the columns whose values
# were rounded when recorded (whole units, one decimal, half points), and
# not columns whose values were computed (ratios, unit conversions, means)
# and merely stored to many digits: their "grid" is the precision of the
# storage. For every double column of the data frames in the packages
# datasets and MASS, this lists the grid the package finds and
# - rel_step: the step over the interquartile range of the values (over
#   the range when that is 0);
# - digits: the significant digits a typical value carries on the grid,
#   log10(median |value| / step);
# so that the rule separating the two can be read off the table.
#
# Usage (velmora built from this tree on R_LIBS):
#   Rscript bench/recorded_notes.R [csv]

suppressPackageStartupMessages(library(velmora))
args <- commandArgs(trailingOnly = TRUE)
ns <- asNamespace("velmora")
tables <- function(pkg) {
  names <- utils::data(package = pkg)$results[, "Item"]
  names <- sub(" .*", "", names)
  out <- list()
  for (name in names) {
    e <- new.env()
    ok <- tryCatch({
      utils::data(list = name, package = pkg, envir = e)
      TRUE
    }, error = function(err) FALSE, warning = function(w) FALSE)
    if (!ok || !exists(name, envir = e, inherits = FALSE)) next
    x <- get(name, envir = e)
    if (is.data.frame(x)) out[[paste0(pkg, "::", name)]] <- x
  }
  out
}
started <- proc.time()[["elapsed"]]
rows <- list()
for (pkg in c("datasets", "MASS")) {
  for (tn in names(tabs <- tables(pkg))) {
    x <- tabs[[tn]]
    for (col in names(x)) {
      v <- x[[col]]
      if (!is.double(v) || inherits(v, c("Date", "POSIXct", "difftime"))) next
      v <- v[is.finite(v)]
      if (length(unique(v)) < 2L) next
      treated <- ns$recorded_columns(list(v = v), TRUE)$v
      if (is.null(treated) || is.na(treated$step)) next
      spread <- stats::IQR(v)
      if (spread <= 0) spread <- diff(range(v))
      rows[[length(rows) + 1L]] <- data.frame(
        table = tn, column = col, n = length(v),
        distinct = length(unique(v)), step = treated$step,
        rel_step = treated$step / spread,
        digits = log10(stats::median(abs(v[v != 0])) / treated$step),
        stringsAsFactors = FALSE
      )
    }
  }
}
res <- do.call(rbind, rows)
res <- res[order(res$rel_step), ]
options(width = 150)
print(res, row.names = FALSE, digits = 3)
cat(sprintf("\n%d gridded columns; %.1f s\n", nrow(res),
            proc.time()[["elapsed"]] - started))
if (length(args) >= 1L) utils::write.csv(res, args[1L], row.names = FALSE)

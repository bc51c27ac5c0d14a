# predict() of a few rows, the way anomaly scoring and services call it,
# against mclust's predict() of a densityMclust() fit of the same data and
# rows, side by side: a model of faithful with the default arguments, 10
# rows. Four timings, in alternating rounds of `reps` calls so that a busy
# machine slows them alike; the figures are medians over the rounds of the
# CPU time per call:
#   - velmora, model met before: predict() called again on one model, as a
#     loop of calls meets it (the gate remembers the last model it passed);
#   - velmora, model met first: predict() on two equal models in turn (they
#     differ only in the call string), so that the gate checks each whole;
#   - the gate alone, model met first (validate_model());
#   - mclust's predict() of the same 10 rows.
#
#   Rscript bench/few_rows.R [rounds] [reps] [rows]
#
# Run against the installed package (R_LIBS pointing at it); the figures
# of the release before are those of the same script against it.
args <- commandArgs(trailingOnly = TRUE)
rounds <- if (length(args) >= 1L) as.integer(args[[1L]]) else 20L
reps <- if (length(args) >= 2L) as.integer(args[[2L]]) else 200L
n_rows <- if (length(args) >= 3L) as.integer(args[[3L]]) else 10L

library(velmora)
source(file.path("bench", "internals.R"), local = TRUE)
validate_model <- velmora_internals("validate_model")$validate_model
set.seed(1)
fit <- suppressMessages(velmora(faithful))
other <- fit
other$call <- paste(other$call, "")
dens <- mclust::densityMclust(faithful, verbose = FALSE, plot = FALSE)
rows <- faithful[seq_len(n_rows), ]
stopifnot(identical(predict(fit, rows), predict(other, rows)))

per_call <- function(expr) {
  expr <- substitute(expr)
  env <- parent.frame()
  t <- system.time(for (i in seq_len(reps)) eval(expr, env))
  1000 * t[["user.self"]] / reps
}
alternate <- function() {
  predict(fit, rows)
  predict(other, rows)
}
for (i in 1:50) {
  alternate()
  predict(dens, rows)
}
times <- t(vapply(seq_len(rounds), function(r) {
  c(met_before = per_call(predict(fit, rows)),
    met_first = per_call(alternate()) / 2,
    gate = per_call(validate_model(fit)),
    mclust = per_call(predict(dens, rows)))
}, numeric(4)))
med <- apply(times, 2L, stats::median)
cat(sprintf(
  "velmora %s (base %s, %d trees) against mclust %s (%d components); %d rows\n",
  as.character(utils::packageVersion("velmora")),
  paste(vapply(fit$components[[1L]]$base, function(p) p$type, ""), collapse = " + "),
  sum(lengths(lapply(fit$components[[1L]]$members, function(m) m$trees))),
  as.character(utils::packageVersion("mclust")), dens$G, n_rows
))
cat(sprintf("medians of %d rounds of %d calls, CPU ms per call\n", rounds, reps))
line <- function(label, v, ratio) {
  cat(sprintf("%-34s %7.3f ms  %s\n", label, v, ratio))
}
line("mclust predict()", med[["mclust"]], "")
line("velmora predict(), model met before", med[["met_before"]],
     sprintf("%5.2f x mclust", med[["met_before"]] / med[["mclust"]]))
line("velmora predict(), model met first", med[["met_first"]],
     sprintf("%5.2f x mclust", med[["met_first"]] / med[["mclust"]]))
line("gate, model met first", med[["gate"]],
     sprintf("%5.1f%% of predict() met before, %4.2f x mclust",
             100 * med[["gate"]] / med[["met_before"]],
             med[["gate"]] / med[["mclust"]]))

# The cost of the gate (check_model(), run by every method before it reads
# a model) against the predict() of 10 rows it sits in, for a model of
# faithful with the default arguments. The gate remembers the last model
# that passed, so a method called again on the same model (the usual case,
# and what a loop of predict() calls meets) pays only for the comparison;
# a model met for the first time pays for the whole check
# (validate_model()). All three are timed side by side in alternating
# rounds of `reps` calls, so that a busy machine slows them alike; the
# figures are medians over the rounds of the CPU time per call.
#
#   Rscript bench/gate.R [rounds] [reps]
#
# Run against the installed package (R_LIBS pointing at it); the figures
# of the release before are those of the same script against it.
args <- commandArgs(trailingOnly = TRUE)
rounds <- if (length(args) >= 1L) as.integer(args[[1L]]) else 20L
reps <- if (length(args) >= 2L) as.integer(args[[2L]]) else 200L

library(velmora)
check_model <- getFromNamespace("check_model", "velmora")
# Releases before the remembering gate have no validate_model(): their
# check_model() is the whole check every time.
validate_model <- tryCatch(getFromNamespace("validate_model", "velmora"),
                           error = function(e) check_model)
set.seed(1)
fit <- suppressMessages(velmora(faithful))
rows <- faithful[1:10, ]
per_call <- function(expr) {
  expr <- substitute(expr)
  env <- parent.frame()
  t <- system.time(for (i in seq_len(reps)) eval(expr, env))
  1000 * t[["user.self"]] / reps
}
for (i in 1:50) {
  predict(fit, rows)
  validate_model(fit)
}
times <- t(vapply(seq_len(rounds), function(r) {
  c(predict = per_call(predict(fit, rows)),
    remembered = per_call(check_model(fit)),
    whole = per_call(validate_model(fit)))
}, numeric(3)))
med <- apply(times, 2L, stats::median)
cat(sprintf(
  "base %s, %d trees; medians of %d rounds of %d calls (CPU ms per call)\n",
  paste(vapply(fit$components[[1L]]$base, function(p) p$type, ""), collapse = " + "),
  sum(lengths(lapply(fit$components[[1L]]$members, function(m) m$trees))), rounds, reps
))
cat(sprintf("predict(fit, 10 rows):              %.3f ms\n", med[["predict"]]))
cat(sprintf("gate, model met before:             %.3f ms (%.1f%% of the predict)\n",
            med[["remembered"]], 100 * med[["remembered"]] / med[["predict"]]))
cat(sprintf("gate, model met first (whole check): %.3f ms (%.1f%% of the predict)\n",
            med[["whole"]], 100 * med[["whole"]] / med[["predict"]]))

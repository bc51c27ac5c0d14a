# Does a fit's one progress bar advance with its time?
#
# Fits a table of `n` rows (four continuous columns, two of them recorded to
# one decimal) under a handler that records every update with its time,
# then prints, at each update, the share of the bar done against the share
# of the fit's seconds gone, with the update's label, then the range of
# their difference. A bar that tracks time keeps the two close; a long
# stage shows as a stretch of time with no step of the bar.
#
# Usage (velmora built from this tree on R_LIBS):
#   Rscript bench/progress.R [n]

suppressPackageStartupMessages(library(velmora))
if (!requireNamespace("progressr", quietly = TRUE)) stop("needs progressr")
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args)) as.integer(args[1L]) else 40000L
set.seed(1)
a <- stats::rnorm(n)
x <- data.frame(
  a = round(a, 1), b = round(a + stats::rnorm(n, sd = 0.5), 1),
  c = stats::rexp(n), d = stats::runif(n)
)
events <- list()
start <- proc.time()[["elapsed"]]
progressr::with_progress(
  withCallingHandlers(
    fit <- suppressMessages(velmora(x)),
    progression = function(cond) {
      if (identical(cond$type, "update") && cond$amount > 0) {
        events[[length(events) + 1L]] <<- data.frame(
          seconds = proc.time()[["elapsed"]] - start, amount = cond$amount,
          label = if (length(cond$message)) paste(cond$message, collapse = "") else "",
          stringsAsFactors = FALSE
        )
      }
    }
  ),
  handlers = progressr::handler_void(), enable = TRUE
)
total <- proc.time()[["elapsed"]] - start
ev <- do.call(rbind, events)
ev$bar <- cumsum(ev$amount) / 100
ev$time <- ev$seconds / total
options(width = 120)
print(data.frame(time = round(ev$time, 3), bar = round(ev$bar, 3),
                 label = ev$label), row.names = FALSE)
# At each update, how far the bar is from the share of time gone; and the
# longest stretch of the fit's time with no step of the bar.
gap <- ev$bar - ev$time
cat(sprintf(paste0(
  "\n%d rows, base %s: %.1f s; bar minus time share at the updates: ",
  "%.2f to %.2f; longest stretch without a step: %.2f of the time\n"),
  n, paste(fit$base_choice$chosen, collapse = "+"), total,
  min(gap), max(gap), max(diff(c(0, ev$time)))))

# Runs the test suite against the installed package and prints the totals as
# one line "N passed, N failed, N skipped". Exits non-zero when a test fails.
args <- commandArgs(trailingOnly = TRUE)
test_dir <- if (length(args) >= 1) args[[1]] else "tests/testthat"
counts_file <- if (length(args) >= 2) args[[2]] else ""

library(testthat)
results <- testthat::test_dir(
  test_dir,
  package = "velmora",
  load_package = "installed",
  reporter = testthat::ProgressReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE,
  stop_on_warning = FALSE
)
df <- as.data.frame(results)
failed <- sum(df$failed > 0 | df$error)
skipped <- sum(df$skipped & !(df$failed > 0 | df$error))
passed <- nrow(df) - failed - skipped
if (nzchar(counts_file)) {
  writeLines(as.character(c(passed, failed, skipped)), counts_file)
}
cat(sprintf("%d passed, %d failed, %d skipped\n", passed, failed, skipped))
quit(status = if (failed > 0) 1 else 0, save = "no")

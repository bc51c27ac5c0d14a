# Long fuzz run of the two routines that read a fitted model, with the
# generator of the test suite (tests/testthat/helper-fuzz.R). Batches of
# seeds run in child R processes, so that a crash ends only its child; the
# parent then reports the seed that was running and goes on after it.
#
#   Rscript tools/fuzz.R [cases] [first_seed] [batch_size]
#
# Reproduce one finding in R with the package loaded:
#   source("tests/testthat/helper-fuzz.R"); fuzz_check(fuzz_case(SEED))
# (deep cases, every 20th seed here: fuzz_case(SEED, deep = TRUE)).
args <- commandArgs(trailingOnly = TRUE)
n_cases <- if (length(args) >= 1) as.integer(args[[1]]) else 20000L
first <- if (length(args) >= 2) as.integer(args[[2]]) else 1L
batch <- if (length(args) >= 3) as.integer(args[[3]]) else 500L

helper <- normalizePath("tests/testthat/helper-fuzz.R")
work <- tempfile("velmora-fuzz")
dir.create(work)
progress <- file.path(work, "progress")
findings_file <- file.path(work, "findings")
child <- file.path(work, "child.R")
writeLines(c(
  "args <- commandArgs(trailingOnly = TRUE)",
  "from <- as.integer(args[[1]]); to <- as.integer(args[[2]])",
  "suppressPackageStartupMessages(library(velmora))",
  sprintf("source(%s)", deparse(helper)),
  sprintf("progress <- %s; findings_file <- %s", deparse(progress), deparse(findings_file)),
  "for (seed in from:to) {",
  # The seed goes to disk before the call, so a crash leaves it behind.
  "  cat(seed, '\\n', file = progress)",
  "  found <- fuzz_check(fuzz_case(seed, deep = seed %% 20L == 0L))",
  "  if (length(found)) cat(found, '\\n', sep = '', file = findings_file, append = TRUE)",
  "}",
  "cat('done\\n', file = progress)"
), child)

rscript <- file.path(R.home("bin"), "Rscript")
last <- first + n_cases - 1L
crashes <- character(0)
peak_kb <- 0
start <- Sys.time()
next_seed <- first
while (next_seed <= last) {
  to <- min(last, next_seed + batch - 1L)
  unlink(progress)
  time_file <- file.path(work, "time")
  # GNU time, when present, records the child's peak memory.
  time_cmd <- Sys.which("time")
  use_time <- nzchar(time_cmd)
  cmd <- if (use_time) time_cmd else rscript
  cmd_args <- c(if (use_time) c("-f", "%M", "-o", time_file, rscript),
                "--vanilla", shQuote(child), next_seed, to)
  # A batch that hangs is stopped and reported like a crash (status 124).
  status <- suppressWarnings(system2(cmd, cmd_args, stdout = FALSE, stderr = FALSE,
                                     timeout = 20 * batch))
  if (use_time && file.exists(time_file)) {
    kb <- suppressWarnings(as.numeric(tail(readLines(time_file), 1)))
    if (!is.na(kb)) peak_kb <- max(peak_kb, kb)
  }
  state <- if (file.exists(progress)) trimws(readLines(progress, warn = FALSE)) else character(0)
  if (identical(status, 0L) && identical(state, "done")) {
    next_seed <- to + 1L
  } else {
    at <- suppressWarnings(as.integer(state[1]))
    if (is.na(at)) at <- next_seed
    what <- if (identical(status, 124L)) "hung" else "died"
    crashes <- c(crashes, sprintf("seed %d: child %s (exit status %s)", at, what, status))
    next_seed <- at + 1L
  }
  cat(sprintf("\rfuzzed %d of %d", next_seed - first, n_cases))
}
cat("\n")
findings <- if (file.exists(findings_file)) readLines(findings_file) else character(0)
unlink(work, recursive = TRUE)

cat(sprintf("inputs fuzzed: %d (seeds %d to %d) in %.0f s\n", n_cases, first, last,
            as.numeric(difftime(Sys.time(), start, units = "secs"))))
if (peak_kb > 0) cat(sprintf("peak memory of a child: %.0f MB\n", peak_kb / 1024))
cat(sprintf("crashes: %d, unexpected results or messages: %d\n", length(crashes), length(findings)))
for (line in c(crashes, findings)) cat("  ", line, "\n", sep = "")
if (length(crashes) || length(findings)) {
  cat("fuzz: FAILED\n")
  quit(status = 1, save = "no")
}
cat("fuzz: PASSED\n")

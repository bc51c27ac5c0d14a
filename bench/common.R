# Helpers shared by the benchmark scripts: the record written with every
# result, the one way a script runs a measurement in a child process, and
# the readings of the process's memory.
#
# Scripts run from the package root and source this file first:
#   source(file.path("bench", "common.R"))

# ---- provenance ----------------------------------------------------------------

bench_git <- function(...) {
  out <- tryCatch(suppressWarnings(system2("git", c(...), stdout = TRUE, stderr = FALSE)),
                  error = function(e) character())
  if (!is.null(attr(out, "status")) || !length(out)) return(NA_character_)
  out[[1L]]
}

# The commit of the working tree, marked when it has uncommitted changes:
# figures measured on such a tree belong to no commit. The files a run
# writes itself (caches, plots, the tables of the README) do not count, or
# every row after a run's first would be marked.
bench_commit <- function() {
  rev <- bench_git("rev-parse", "--short=12", "HEAD")
  if (is.na(rev)) return("unknown (not a git checkout)")
  own <- c(":(exclude)bench/*.csv", ":(exclude)bench/*.png", ":(exclude)bench/README.md",
           ":(exclude)bench/results")
  dirty <- tryCatch(
    length(suppressWarnings(system2("git", c("status", "--porcelain", "--untracked-files=no",
                                             "--", ".", shQuote(own)),
                                    stdout = TRUE, stderr = FALSE))) > 0L,
    error = function(e) FALSE
  )
  if (dirty) paste(rev, "(with uncommitted changes)") else rev
}

# The 1, 5 and 15 minute load averages. The machine is shared, so every
# figure is read against the load it was measured under.
bench_load <- function() {
  if (!file.exists("/proc/loadavg")) return(NA_character_)
  paste(strsplit(readLines("/proc/loadavg", n = 1L), " ")[[1L]][1:3], collapse = " ")
}

# The version only: library folders belong to one machine.
bench_velmora_version <- function() {
  tryCatch(format(utils::packageVersion("velmora")), error = function(e) NA_character_)
}

# Lines of the record heading a result file, Markdown comments so that the
# file still renders as its tables.
bench_provenance <- function(script, args = character()) {
  si <- utils::capture.output(print(utils::sessionInfo()))
  c(
    "<!--",
    sprintf("script: %s %s", script, paste(args, collapse = " ")),
    sprintf("commit: %s", bench_commit()),
    sprintf("date: %s", format(Sys.time(), "%Y-%m-%d %H:%M:%S %Z")),
    sprintf("load average at start (1, 5, 15 min): %s", bench_load()),
    sprintf("velmora: %s", bench_velmora_version()),
    sprintf("cores: %s", parallel::detectCores()),
    "sessionInfo():",
    # Libraries are named by file, not by where this machine keeps them.
    gsub("--", "- -", gsub("(/[^/ ]+)+/", "", si), fixed = TRUE),
    "-->",
    ""
  )
}

# ---- result files ----------------------------------------------------------------

bench_state <- new.env(parent = emptyenv())

# Where result files go: bench/results unless VELMORA_BENCH_OUT names another
# folder (smoke runs at small sizes should not overwrite real results).
bench_out_dir <- function() {
  dir <- Sys.getenv("VELMORA_BENCH_OUT", file.path("bench", "results"))
  dir.create(dir, showWarnings = FALSE, recursive = TRUE)
  dir
}

# Starts the result file of a script: writes the record, then copies all
# that the script prints to standard output into the file as well. Ended by
# bench_end(), which adds the load at the end and the elapsed time.
bench_begin <- function(script, args = commandArgs(trailingOnly = TRUE),
                        tag = NULL) {
  name <- paste(c(script, tag), collapse = "-")
  file <- file.path(bench_out_dir(), paste0(name, ".md"))
  writeLines(bench_provenance(script, args), file)
  sink(file, append = TRUE, split = TRUE)
  bench_state$file <- file
  bench_state$started <- Sys.time()
  message("results also go to ", file)
  invisible(file)
}

bench_end <- function() {
  if (is.null(bench_state$file)) return(invisible())
  minutes <- as.numeric(difftime(Sys.time(), bench_state$started, units = "mins"))
  cat(sprintf("\n<!-- finished %s after %.1f minutes; load average at the end: %s -->\n",
              format(Sys.time(), "%Y-%m-%d %H:%M:%S %Z"), minutes, bench_load()))
  sink()
  file <- bench_state$file
  bench_state$file <- NULL
  invisible(file)
}

# ---- child processes ---------------------------------------------------------------

bench_rscript <- function() file.path(R.home("bin"), "Rscript")

# The script being run by Rscript, so that it can call itself as a child.
bench_self <- function() {
  file <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
  if (!length(file)) stop("run this script with Rscript, from the package root")
  file[[1L]]
}

bench_is_child <- function(args = commandArgs(trailingOnly = TRUE)) {
  length(args) >= 1L && identical(args[[1L]], "--child")
}

# Runs `script --child ...` in a fresh Rscript, so that its time and peak
# memory are its own. The child reports by printing a last line
# "RESULT field field ...", whose fields come back as a character vector.
# With `result = FALSE` only the exit status matters (the child writes its
# own output file) and the status comes back: 0, 124 after `timeout`
# seconds, or the child's exit code. `env` adds variables ("NAME=value").
bench_child <- function(..., script = bench_self(), timeout = 0, result = TRUE,
                        env = character()) {
  args <- c(script, "--child", vapply(list(...), format, character(1),
                                      scientific = FALSE, trim = TRUE))
  if (!result) {
    status <- suppressWarnings(system2(bench_rscript(), args, stdout = FALSE,
                                       stderr = FALSE, timeout = timeout, env = env))
    return(status)
  }
  out <- suppressWarnings(system2(bench_rscript(), args, stdout = TRUE,
                                  timeout = timeout, env = env))
  last <- if (length(out)) out[[length(out)]] else ""
  if (!startsWith(last, "RESULT ")) {
    stop("the child `", paste(args[-1L], collapse = " "), "` reported no result:\n",
         paste(out, collapse = "\n"), call. = FALSE)
  }
  strsplit(trimws(sub("^RESULT ", "", last)), " +")[[1L]]
}

# The child's side of bench_child().
bench_report <- function(...) {
  cat("RESULT", vapply(list(...), format, character(1), scientific = FALSE,
                       trim = TRUE, digits = 10), "\n")
}

# ---- memory ------------------------------------------------------------------------

# A field of /proc/self/status (VmRSS, VmHWM) in MiB; Linux only.
bench_status_mib <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  if (!length(line)) stop("no ", field, " in /proc/self/status")
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

# Collects garbage and resets VmHWM, so that the next reading of the peak is
# the peak since now.
bench_reset_peak <- function() {
  invisible(gc())
  ok <- tryCatch({
    cat("5", file = "/proc/self/clear_refs")
    TRUE
  }, error = function(e) FALSE)
  if (!ok) stop("cannot reset VmHWM on this system")
}

# ---- tables kept as CSV --------------------------------------------------------------

# A CSV result file opens with the record of the run that wrote it, as lines
# starting with "#"; bench_read_csv() skips them. Tables that gather rows from
# several runs (the accuracy cache) also carry the commit, date and load of
# each row's own run in columns.
bench_write_csv <- function(x, file, script) {
  con <- file(file, "w")
  on.exit(close(con))
  writeLines(paste("#", setdiff(bench_provenance(script), c("<!--", "-->", ""))), con)
  utils::write.csv(x, con, row.names = FALSE)
}

bench_read_csv <- function(file) {
  lines <- readLines(file)
  skip <- 0L
  while (skip < length(lines) && startsWith(lines[[skip + 1L]], "#")) skip <- skip + 1L
  utils::read.csv(file, skip = skip, stringsAsFactors = FALSE)
}

# Columns that date a row of such a table.
bench_row_stamp <- function() {
  list(commit = bench_commit(), date = format(Sys.Date()), load = bench_load())
}

# Files a script keeps in bench/ itself (caches, plots). Under
# VELMORA_BENCH_OUT they go to that folder instead, so that a smoke run
# leaves the recorded results alone.
bench_kept_file <- function(name) {
  out <- Sys.getenv("VELMORA_BENCH_OUT", "")
  if (nzchar(out)) file.path(bench_out_dir(), name) else file.path("bench", name)
}

# ---- telling simulated rows from real ones --------------------------------------

# Area under the ROC curve of `score` for the rows whose `label` is 1.
bench_auc <- function(score, label) {
  r <- rank(score)
  n1 <- sum(label == 1)
  n0 <- sum(label == 0)
  (sum(r[label == 1]) - n1 * (n1 + 1) / 2) / (n1 * n0)
}

# Cross-validated AUC of a classification tree (rpart) telling the rows of
# `real` (1) from those of `fake` (0), data frames of the same columns: 0.5
# when it cannot tell them apart. Folds are drawn with sample().
bench_cv_auc <- function(real, fake, folds = 5L) {
  d <- rbind(real, fake)
  d$label <- factor(rep(c(1, 0), c(nrow(real), nrow(fake))))
  fold <- sample(rep(seq_len(folds), length.out = nrow(d)))
  score <- numeric(nrow(d))
  for (f in seq_len(folds)) {
    tree <- rpart::rpart(label ~ ., data = d[fold != f, ], method = "class")
    score[fold == f] <- stats::predict(tree, d[fold == f, ], type = "prob")[, "1"]
  }
  bench_auc(score, d$label == "1")
}

# The values of `--name=a,b,...` among `args`, or `default`.
bench_option <- function(args, name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit) == 0L) default else strsplit(sub("^[^=]*=", "", hit[1L]), ",")[[1L]]
}

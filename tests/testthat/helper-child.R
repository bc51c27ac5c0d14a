# Runs R code in a fresh child R process that loads the same velmora library
# as the tests. Whatever the child assigns to `result` is handed back; a
# crash of the child is a failed run, not a crash of the test session.
run_in_child <- function(code, timeout = 300) {
  dir <- tempfile("velmora-child")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  script <- file.path(dir, "child.R")
  out_file <- file.path(dir, "result.rds")
  writeLines(c(
    "suppressPackageStartupMessages(library(velmora))",
    "vm_kb <- function(field) {",
    "  line <- grep(paste0('^', field, ':'), readLines('/proc/self/status'), value = TRUE)",
    "  as.numeric(gsub('[^0-9]', '', line))",
    "}",
    code,
    sprintf("saveRDS(result, %s)", deparse(out_file))
  ), script)
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  log <- suppressWarnings(system2(
    file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
    stdout = TRUE, stderr = TRUE,
    # R CMD check points R_TESTS at a startup file relative to its own
    # folder; a child started elsewhere must not look for it.
    env = c(paste0("R_LIBS=", shQuote(libs)), "R_TESTS="),
    timeout = timeout
  ))
  keep_child_log(log)
  status <- attr(log, "status")
  list(
    status = if (is.null(status)) 0L else status,
    log = log,
    result = if (file.exists(out_file)) readRDS(out_file)
  )
}

# A sanitizer run (tools/sanitize.sh) reads the output of every child for
# reports that the child's runtimes wrote to its standard error, which the
# tests capture and would otherwise drop.
keep_child_log <- function(log) {
  keep <- Sys.getenv("VELMORA_CHILD_LOGS")
  if (nzchar(keep) && dir.exists(keep)) {
    writeLines(log, tempfile("child-", tmpdir = keep, fileext = ".log"))
  }
  invisible(log)
}

# Under AddressSanitizer freed memory is held in quarantine and never returned
# at once, so a child's memory growth says nothing about leaks there.
memory_growth_meaningful <- function() {
  !grepl("libasan", Sys.getenv("LD_PRELOAD"), fixed = TRUE)
}

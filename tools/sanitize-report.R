# Reads every log of a sanitizer run and prints each AddressSanitizer or
# UndefinedBehaviorSanitizer report that involves velmora's code. Exits
# non-zero when there is one.
#
#   Rscript tools/sanitize-report.R FOLDER
#
# The runtimes write a report where their options and the process let them:
# a per-process file (log_path), else the process's standard error, which is
# the test log for the test session and, for the child R processes the tests
# start, the output the tests capture (written under FOLDER/children by
# tests/testthat/helper-child.R). All of them are read (FOLDER/asan.*,
# FOLDER/ubsan.*, FOLDER/tests.log, FOLDER/children/*.log), so a report
# counts wherever it landed.
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[[1]] else "check/sanitize"
logs <- c(
  list.files(out, pattern = "^(asan|ubsan)\\.", full.names = TRUE),
  Filter(file.exists, file.path(out, "tests.log")),
  list.files(file.path(out, "children"), pattern = "\\.log$", full.names = TRUE)
)

# Every call into the package enters through one of its registered wrappers
# (or the load hook), so a stack that passes through package code names one of
# them, or the shared object. A report's own line names the source file, as
# the build saw it (relative to src/) or, for the test-only harness that
# compiles the package's sources into a library of its own, by its full path.
own <- paste0("_velmora_|R_init_velmora|velmora\\.so|",
              "(^|[ /])(host|tree|fitting|post_fit|numerics)/[A-Za-z_]+\\.(cpp|h):")
ubsan_start <- "runtime error:"
asan_start <- "ERROR: AddressSanitizer"

# The report that starts at line `i` of `body`: a UBSan report is its line and
# the stack that follows; an AddressSanitizer report runs to its SUMMARY line.
report_at <- function(body, i) {
  last <- i
  if (grepl(asan_start, body[[i]], fixed = TRUE)) {
    end <- grep("^SUMMARY: AddressSanitizer", body[-seq_len(i)])
    last <- if (length(end)) i + end[[1]] else length(body)
  } else {
    while (last < length(body) &&
           grepl("^\\s*#[0-9]+ |^SUMMARY: UndefinedBehaviorSanitizer", body[[last + 1L]])) {
      last <- last + 1L
    }
  }
  body[i:last]
}

reports <- list()
where <- character(0)
for (log in logs) {
  lines <- readLines(log, warn = FALSE)
  body <- sub("^==[0-9]+== ?", "", lines)
  starts <- which(grepl(ubsan_start, body, fixed = TRUE) |
                    grepl(asan_start, body, fixed = TRUE))
  # Output of the test reporter can precede a report on its line.
  body[starts] <- sub("^.*?([^ ]*:[0-9]+:[0-9]+: runtime error:)", "\\1", body[starts],
                      perl = TRUE)
  for (i in starts) {
    reports[[length(reports) + 1L]] <- report_at(body, i)
    where <- c(where, log)
  }
}

ours <- vapply(reports, function(r) any(grepl(own, r)), logical(1))
cat(sprintf("logs read: %d; sanitizer reports: %d in total, %d involving velmora's code\n",
            length(logs), length(reports), sum(ours)))
if (any(ours)) {
  # The same fault reported by several processes (or copied into the test
  # log by a failing test) is printed once, with every log that holds it.
  keys <- vapply(reports[ours], function(r) r[[1]], character(1))
  logs_of <- split(where[ours], factor(keys, levels = unique(keys)))
  first <- reports[ours][!duplicated(keys)]
  for (k in seq_along(first)) {
    cat("---- in ", paste(unique(basename(logs_of[[k]])), collapse = ", "), "\n", sep = "")
    cat(head(first[[k]], 40), sep = "\n")
  }
  cat(sprintf("sanitize: FAILED (%d reports in velmora's code, %d distinct)\n",
              sum(ours), length(first)))
  quit(status = 1, save = "no")
}
cat("sanitize: no AddressSanitizer or UBSan report from velmora's code\n")

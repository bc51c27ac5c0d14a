# Reads the memcheck logs of a valgrind run and prints every error and
# definitely lost block whose stack passes through velmora's shared object.
# Exits non-zero when there is one.
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[[1]] else "check/valgrind"
logs <- list.files(out, pattern = "^memcheck\\..*\\.log$", full.names = TRUE)
if (!length(logs)) {
  cat("valgrind: FAILED (no memcheck log was written)\n")
  quit(status = 1, save = "no")
}

kinds <- c(
  "Invalid read", "Invalid write", "Invalid free", "Mismatched free",
  "uninitialised", "Uninitialised", "definitely lost", "Source and destination overlap",
  "fishy", "Syscall param"
)
# Every call into the package enters through one of its registered wrappers
# (or the load hook), so a stack that passes through package code names one of
# them, or the shared object. The test-only harness compiles the package's
# sources into a library of its own; its frames show the sources' full paths.
own <- "_velmora_|R_init_velmora|velmora\\.so|/src/(host|tree|fitting|post_fit|numerics)/"

findings <- list()
summary_lines <- character(0)
for (log in logs) {
  lines <- readLines(log, warn = FALSE)
  body <- sub("^==[0-9]+== ?", "", lines)
  # Records are separated by empty lines.
  record <- cumsum(body == "")
  for (block in split(body, record)) {
    block <- block[block != ""]
    if (!length(block)) next
    head <- block[[1]]
    if (!any(vapply(kinds, grepl, logical(1), x = head, fixed = TRUE))) next
    if (!any(grepl(own, block))) next
    findings[[length(findings) + 1L]] <- block
  }
  summary_lines <- c(summary_lines, grep("ERROR SUMMARY|definitely lost:|indirectly lost:", body, value = TRUE))
}

cat(sprintf("memcheck logs: %d\n", length(logs)))
cat(unique(summary_lines), sep = "\n")
if (length(findings)) {
  for (f in findings) cat("----\n", paste(f, collapse = "\n"), "\n", sep = "")
  cat(sprintf("valgrind: FAILED (%d findings in velmora's code)\n", length(findings)))
  quit(status = 1, save = "no")
}
cat("valgrind: PASSED (no invalid access, uninitialised use or definite leak in velmora's code)\n")

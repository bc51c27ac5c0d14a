# A bounded run of the malformed-input generator; tools/fuzz.R runs the same
# generator much longer, each batch in a child process.

test_that("the message table of the fuzzer separates known from foreign text", {
  cases <- data.frame(
    msg = c(
      "Serialized tree contains unused node entries.",
      "Not compatible with requested type: [type=character; target=integer].",
      "Expecting a single value: [extent=2].",
      "Index out of bounds: [index='theta'].",
      "Serialized tree contains unused node entries",
      "c++ exception (unknown reason)",
      "Mat::operator(): index out of bounds"
    ),
    known = c(TRUE, TRUE, TRUE, TRUE, FALSE, FALSE, FALSE)
  )
  for (i in seq_len(nrow(cases))) {
    expect_identical(fuzz_known_message(cases$msg[i]), cases$known[i], info = cases$msg[i])
  }
})

test_that("random malformed models, points, supports and sizes never crash", {
  n_cases <- as.integer(Sys.getenv("VELMORA_FUZZ_CASES", "400"))
  findings <- character(0)
  for (seed in seq_len(n_cases)) {
    findings <- c(findings, fuzz_check(fuzz_case(seed)))
  }
  for (seed in 100000L + seq_len(max(1L, n_cases %/% 40L))) {
    findings <- c(findings, fuzz_check(fuzz_case(seed, deep = TRUE)))
  }
  expect_identical(findings, character(0))
})

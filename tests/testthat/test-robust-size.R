# Requests that cannot fit a 32-bit element count are refused before anything
# large is allocated.

test_that("a simulation beyond 2^32 - 1 elements fails without allocating it", {
  skip_if_not(file.exists("/proc/self/status"), "process memory is read from /proc")
  child <- run_in_child(c(
    "support <- cbind(c(0, 0, 0), c(1, 1, 1))",
    "set.seed(3)",
    "before_seed <- .Random.seed",
    "hwm_before <- vm_kb('VmHWM')",
    "msg <- tryCatch(",
    "  .Call(velmora:::`_velmora_simulation`, list(), .Machine$integer.max, support),",
    "  error = function(e) conditionMessage(e))",
    "result <- list(msg = msg, growth_mb = (vm_kb('VmHWM') - hwm_before) / 1024,",
    "  rng_same = identical(before_seed, .Random.seed))"
  ))
  expect_identical(child$status, 0L, info = paste(child$log, collapse = "\n"))
  expect_identical(
    child$result$msg,
    "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD"
  )
  expect_lt(child$result$growth_mb, 50)
  expect_true(child$result$rng_same)
})

# Interrupts of long calls, in a child process so that the test session itself
# is never interrupted. The elapsed-time limit fires at the library's own
# interrupt polls, which turn it into an ordinary R interrupt.

# Inputs are large enough that leaking any copy of them, the fitting engine or
# a rebuilt tree on the interrupt path would show in the memory of the child.
test_that("interrupted fits, evaluations and simulations leave a healthy session", {
  skip_if_not(file.exists("/proc/self/status"), "process memory is read from /proc")
  child <- run_in_child(c(
    "set.seed(1)",
    "x <- matrix(runif(100000 * 3), ncol = 3)",
    "wide <- function(depth) {",
    "  level <- 0L",
    "  for (k in seq_len(depth)) level <- c(0L, level + 1L, level + 1L)",
    "  leaf <- level == depth",
    "  list(d = ifelse(leaf, -1L, level %% 2L), l = ifelse(leaf, -1, 0.4),",
    "       theta = ifelse(leaf, -1, 0.7))",
    "}",
    "trees <- rep(list(wide(13)), 300)",
    "support <- cbind(c(0, 0), c(1, 1))",
    "points <- matrix(runif(400000), ncol = 2)",
    "calls <- list(",
    "  fit = function() .Call(velmora:::`_velmora_do_boosting`, x, 0.9, 0.25, 10L,",
    "    1000L, 5000L, 0.1, 10L, 32L, 0.9, -Inf, 5L, FALSE),",
    "  evaluate = function() .Call(velmora:::`_velmora_evaluate_log_density`,",
    "    trees, points, support),",
    "  simulate = function() .Call(velmora:::`_velmora_simulation`, trees,",
    "    400000L, support)",
    ")",
    "interrupt_once <- function(f) {",
    "  before <- .Random.seed",
    "  outcome <- tryCatch({",
    "    setTimeLimit(elapsed = 0.1, transient = TRUE)",
    "    f()",
    "    'finished'",
    "  }, interrupt = function(e) 'interrupt',",
    "     error = function(e) paste('error:', conditionMessage(e)))",
    "  setTimeLimit()",
    "  c(outcome = outcome, rng_changed = !identical(before, .Random.seed))",
    "}",
    "result <- list()",
    "for (name in names(calls)) {",
    "  interrupt_once(calls[[name]])",
    "  invisible(gc())",
    "  rss_before <- vm_kb('VmRSS')",
    "  runs <- replicate(30, interrupt_once(calls[[name]]))",
    "  invisible(gc())",
    "  result[[name]] <- list(",
    "    outcomes = unique(runs['outcome', ]),",
    "    rng_changed = unique(runs['rng_changed', ]),",
    "    growth_mb = (vm_kb('VmRSS') - rss_before) / 1024",
    "  )",
    "}",
    # The session goes on working after all the interrupts.
    "set.seed(2)",
    "result$after <- .Call(velmora:::`_velmora_simulation`, trees[1:2], 5L, support)"
  ))
  expect_identical(child$status, 0L, info = paste(child$log, collapse = "\n"))
  res <- child$result
  expected_rng <- c(fit = "TRUE", evaluate = "FALSE", simulate = "TRUE")
  for (name in names(expected_rng)) {
    expect_identical(res[[name]]$outcomes, "interrupt", info = name)
    # Fitting and simulation draw before they are interrupted, and the state
    # after those draws is written back; evaluation never draws.
    expect_identical(res[[name]]$rng_changed, expected_rng[[name]], info = name)
    if (memory_growth_meaningful()) {
      expect_lt(res[[name]]$growth_mb, 40,
                label = paste("memory growth (MB) after interrupted", name))
    }
  }
  expect_equal(dim(res$after), c(5L, 2L))
})

# The package's code is lazily loaded: until first used, each of its
# functions is a promise. An interrupt that R takes while one is being forced
# left it half-evaluated, and the next call warned "restarting interrupted
# promise evaluation". Each run loads the package afresh and raises the
# interrupt while R holds interrupts back, so that R takes it at its next
# check inside the call; the evaluations run before the call move that check
# from run to run over the call's first moments, where its code is loaded.
test_that("an interrupted predict() or simulate() leaves no half-evaluated promise", {
  child <- run_in_child(c(
    "set.seed(1)",
    "x <- data.frame(a = round(rnorm(400), 1), b = round(rexp(400), 2))",
    "fit <- suppressMessages(velmora(x, n_trees_joint = 20))",
    "pts <- x[rep(seq_len(400), 50), ]",
    "first <- list(predict = function() predict(fit, pts),",
    "              simulate = function() simulate(fit, 20000))",
    "again <- list(predict = function() predict(fit, pts[1:5, ]),",
    "              simulate = function() simulate(fit, 5))",
    "runs <- data.frame(call = rep(names(first), 5), shift = seq(70, 970, by = 100))",
    "result <- character(0)",
    "for (i in seq_len(nrow(runs))) {",
    "  unloadNamespace('velmora')",
    "  loadNamespace('velmora')",
    "  outcome <- tryCatch({",
    "    suspendInterrupts({",
    "      tools::pskill(Sys.getpid(), tools::SIGINT)",
    "      for (k in seq_len(runs$shift[i])) eval(NULL)",
    "    })",
    "    first[[runs$call[i]]]()",
    "    'finished'",
    "  }, interrupt = function(e) 'interrupted')",
    "  after <- tryCatch(",
    "    withCallingHandlers({ again[[runs$call[i]]](); 'no warning' },",
    "      warning = function(w) stop(conditionMessage(w))),",
    "    error = function(e) conditionMessage(e))",
    "  result <- c(result, paste(runs$call[i], runs$shift[i], outcome, after, sep = ': '))",
    "}"
  ))
  expect_identical(child$status, 0L, info = paste(child$log, collapse = "\n"))
  expect_length(child$result, 10L)
  for (line in child$result) {
    expect_match(line, ": interrupted: no warning$", info = line)
  }
})

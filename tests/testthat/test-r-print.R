# print()'s headline says what the held-out improvement is measured against,
# and agrees with summary().

test_that("the improvement headline names its reference and matches summary()", {
  cases <- list(
    one = list(n_models = 1L, train_fraction = 0.9, tag = ""),
    members = list(n_models = 3L, train_fraction = 0.9, tag = "mean over fits"),
    no_held_out = list(n_models = 1L, train_fraction = 1, tag = NA)
  )
  x <- two_clusters(150L)
  for (name in names(cases)) {
    case <- cases[[name]]
    fit <- quick_fit(x, n_models = case$n_models,
                     train_fraction = case$train_fraction)
    text <- paste(utils::capture.output(print(fit)), collapse = " ")
    text <- gsub("\\s+", " ", text)
    if (is.na(case$tag)) {
      expect_false(grepl("Held-out improvement", text), info = name)
      next
    }
    expect_match(text, paste(
      "Held-out improvement: -?[0-9.e-]+ nats per row, the trees' gain in",
      "mean log density over the base and per-variable maps alone"
    ), info = name)
    if (nzchar(case$tag)) expect_match(text, case$tag, fixed = TRUE, info = name)
    shown <- as.numeric(sub(".*Held-out improvement: (-?[0-9.e-]+) nats.*", "\\1", text))
    expect_equal(shown, summary(fit)$improvement, tolerance = 1e-3, info = name)
  }
})

test_that("print() and summary() name a tied category, its measurement and the cuts", {
  set.seed(5)
  x <- rnorm(150, 10, 2)
  d <- data.frame(x = x, flag = x > 11, y = 0.5 * x + rnorm(150))
  fit <- quick_fit(d)
  cut <- format(fit$components[[1L]]$base[[1L]]$cuts, digits = 4L)
  expect_output(print(fit), paste0("Base: flag drawn given x in 2 bins \\(cut at ", cut, "\\)"))
  expect_identical(summary(fit)$ties, paste0("flag given x in 2 bins (cut at ", cut, ")"))
  expect_output(print(summary(fit)), "Categories drawn given a measurement: flag given x")
  # Without a tie, summary() says nothing of one.
  plain <- quick_fit(two_clusters(150L))
  expect_length(summary(plain)$ties, 0L)
  expect_false(any(grepl("Categories drawn", utils::capture.output(print(summary(plain))))))
})

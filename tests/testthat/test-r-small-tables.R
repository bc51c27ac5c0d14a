# Below 50 rows "auto" scores no bases; one Gaussian carries the links
# between columns that the trees cannot find in so few rows, where there are
# rows enough to estimate it.

test_that("small tables get one Gaussian where rows allow, and keep their links in draws", {
  linked <- function(n, d, seed) {
    set.seed(seed)
    z <- rnorm(n)
    x <- sapply(seq_len(d), function(j) z + rnorm(n, sd = 0.3))
    colnames(x) <- paste0("v", seq_len(d))
    as.data.frame(x)
  }
  cases <- list(
    list(x = linked(20L, 2L, 1L), base = "mixture"),
    list(x = linked(45L, 4L, 2L), base = "mixture"),
    # Fewer than 5 rows per variable: no base.
    list(x = linked(14L, 3L, 3L), base = "none")
  )
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    set.seed(i)
    fit <- velmora(case$x)
    expect_identical(velmora:::base_label(fit$components[[1L]]$base), case$base, info = i)
    expect_identical(fit$base_choice$chosen, case$base, info = i)
    expect_match(fit$base_choice$reason, "fewer than 50 rows", info = i)
    if (case$base == "mixture") {
      expect_length(fit$components[[1L]]$base[[1L]]$weights, 1L)
      draws <- simulate(fit, 2000L, seed = 1)
      expect_gt(stats::cor(draws$v1, draws$v2), 0.8, label = paste("case", i))
      again <- readRDS({
        file <- tempfile(fileext = ".rds")
        saveRDS(fit, file)
        file
      })
      expect_identical(predict(again, case$x), predict(fit, case$x))
    }
  }
})

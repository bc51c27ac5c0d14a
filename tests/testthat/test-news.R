# The release notes are read by utils::news(), on the site and in R itself:
# a heading it cannot parse, or a release without notes, is lost to users.
test_that("the installed NEWS has notes for this version, newest first", {
  # R reads NEWS.md through commonmark, which velmora itself does not need.
  skip_if_not_installed("commonmark")
  news <- utils::news(package = "velmora")
  skip_if(is.null(news), "NEWS is not installed with this build")
  versions <- unique(news$Version)
  expect_false(anyNA(versions))
  expect_true(as.character(utils::packageVersion("velmora")) %in% versions)
  expect_identical(versions,
                   as.character(sort(numeric_version(versions), decreasing = TRUE)))
  expect_true(all(nzchar(trimws(news$Text))))
})

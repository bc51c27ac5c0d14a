# Model files: every kind of model written by velmora_save() and read by
# velmora_load() predicts and simulates exactly as before, the file holds no
# training row unless asked, and a file that is not a model is refused as
# such.

# Two continuous columns, a factor, counts, a logical and a Date, with a
# continuous column `price` of values unlikely to be met by chance.
mixed_frame <- function(n = 240L, seed = 6L) {
  set.seed(seed)
  g <- sample(c("red", "green", "blue"), n, replace = TRUE)
  data.frame(
    price = stats::rnorm(n, 50, 7) + stats::runif(n) / 7,
    size = stats::rnorm(n, ifelse(g == "red", 2, -2)),
    g = factor(g),
    count = stats::rpois(n, 3),
    flag = stats::runif(n) < 0.3,
    day = as.Date("2020-01-01") + sample(0:20, n, replace = TRUE)
  )
}

# A blended model built from two fits to the same data, as a kept blend
# stores it: `a` the first component, `b` the second of weight `w`.
blend_of <- function(a, b, w) {
  a$components <- c(a$components, b$components)
  a$components[[1L]]$weight <- 1 - w
  a$components[[2L]]$weight <- w
  a
}

model_cases <- list(
  plain = function() quick_fit(two_clusters()),
  whitened = function() quick_fit(two_clusters(), base = "whiten"),
  mixture = function() quick_fit(two_clusters(), base = "mixture"),
  auto = function() quick_fit(two_clusters(300L), base = "auto"),
  mixed = function() quick_fit(mixed_frame(), base = "mixture"),
  averaged = function() quick_fit(two_clusters(), n_models = 2L),
  blend = function() {
    blend_of(quick_fit(two_clusters()),
             quick_fit(two_clusters(), base = "whiten", seed = 2L), 0.3)
  }
)
case_data <- list(mixed = mixed_frame())

save_load <- function(fit, ...) {
  path <- tempfile(fileext = ".json")
  on.exit(unlink(path))
  velmora_save(fit, path, ...)
  list(model = velmora_load(path), text = readChar(path, file.size(path)))
}

# Every double of a plain value, wherever it sits.
all_doubles <- function(x) {
  if (is.list(x)) {
    return(unlist(lapply(x, all_doubles), use.names = FALSE))
  }
  if (is.double(x)) as.vector(x) else numeric()
}

test_that("every kind of model comes back identical, with or without its rows", {
  for (name in names(model_cases)) {
    fit <- model_cases[[name]]()
    data <- case_data[[name]]
    if (is.null(data)) data <- two_clusters()
    pts <- simulate(fit, 40, seed = 9)
    saved <- save_load(fit)
    back <- saved$model
    expect_s3_class(back, "velmora")
    expect_identical(predict(back, pts), predict(fit, pts), info = name)
    expect_identical(simulate(back, 60, seed = 4), simulate(fit, 60, seed = 4),
                     info = name)
    # Without its rows the model is the fitted one less those rows and with
    # its call cut to what cannot be data.
    want <- unclass(fit)
    want$sample <- NULL
    for (k in seq_along(want$components)) want$components[[k]]["residuals"] <- list(NULL)
    want$training_rows <- NULL
    want$call <- velmora:::call_without_data(want$call)
    expect_identical(unclass(back), want, info = name)
    expect_false(grepl("\"sample\"|\"training_rows\"", saved$text), info = name)
    expect_output(print(back), "Trees: |Component 1")
    expect_output(print(summary(back)), "Support:")
    kept <- save_load(fit, keep_data = TRUE)$model
    expect_identical(kept, fit, info = name)
    expect_identical(residuals(kept), residuals(fit), info = name)
    # What the stored rows gave, new rows give: the fitted data's own rows
    # map to their stored residuals, those of every component of a blend.
    if (name %in% c("plain", "whitened", "mixture", "averaged", "blend")) {
      expect_identical(residuals(back, newdata = data), residuals(fit),
                       info = name)
    }
  }
})

test_that("without its rows the file holds no training value", {
  fit <- model_cases$mixed()
  price <- mixed_frame()$price
  back <- save_load(fit)$model
  expect_length(intersect(price, all_doubles(unclass(back))), 0L)
  kept <- all_doubles(unclass(save_load(fit, keep_data = TRUE)$model))
  expect_gt(length(intersect(price, kept)), 100L)
})

test_that("a call keeps the names and single constants it was given", {
  cases <- list(
    c("velmora(x, base = \"none\", n_trees_joint = 20L)",
      "velmora(x, base = \"none\", n_trees_joint = 20L)"),
    c("velmora(data.frame(a = c(1.25, 3.5)), n_models = 2, support = c(0, Inf))",
      "velmora(..., n_models = 2, support = ...)"),
    c("velmora::velmora(x = faithful[1:10, ], discrete = \"waiting\")",
      "velmora::velmora(x = ..., discrete = \"waiting\")"),
    c("velmora(x = c(1.25, 3.5, 2.25, 9.75, 11.5, 13.25, 7.5, 8.25, 6.75, ...",
      "velmora(...)")
  )
  for (case in cases) {
    expect_identical(velmora:::call_without_data(case[1L]), case[2L],
                     info = case[1L])
  }
})

test_that("the encoding gives back every plain value to the bit", {
  m <- matrix(c(1 / 3, NA, NaN, -Inf, Inf, -0, 5e-324, .Machine$double.xmax),
              2, dimnames = list(NULL, c("a", "b", "c", "d")))
  values <- list(
    NULL, logical(), c(TRUE, NA, FALSE), c(a = 1L, b = NA, c = -2147483647L),
    m, c("x", NA, "", "\u00e9t\u00e9 \"q\" \\ \n"), list(),
    list(list(NULL, list(z = 1:3)), k = c(p = 0.1 + 0.2)),
    array(1:24, 2:4), structure(list(1, "a"), dim = c(1L, 2L)),
    stats::setNames(1:2, c(NA, "b")),
    # Records of one shape are written column by column; one field of
    # another type, or an attribute, keeps the plain form.
    list(list(d = 1:2, l = c(0.5, NA), s = "a"), list(d = integer(), l = 3, s = NA_character_),
         list(d = NA_integer_, l = numeric(), s = c("", "b"))),
    list(list(a = 1), list(a = "x")),
    list(list(a = 1, b = 2), list(a = c(p = 1), b = 2))
  )
  for (i in seq_along(values)) {
    json <- jsonlite::toJSON(velmora:::encode_plain(values[[i]]),
                             na = "null", null = "null", digits = NA)
    back <- velmora:::decode_plain(jsonlite::parse_json(json), "x", stop)
    expect_identical(back, values[[i]], info = i)
  }
  # The payload of R's NA survives, so NA and NaN stay apart.
  back <- velmora:::decode_plain(jsonlite::parse_json(jsonlite::toJSON(
    velmora:::encode_plain(c(NA, NaN)), na = "null")), "x", stop)
  expect_identical(c(is.na(back), is.nan(back)), c(TRUE, TRUE, FALSE, TRUE))
})

test_that("files that are no model, or a damaged one, are refused as such", {
  fit <- model_cases$plain()
  path <- tempfile(fileext = ".json")
  on.exit(unlink(path))
  velmora_save(fit, path)
  good <- readChar(path, file.size(path))
  doc <- jsonlite::parse_json(good)
  json <- function(x) as.character(jsonlite::toJSON(x, auto_unbox = TRUE, null = "null"))
  with_doc <- function(change) json(change(doc))
  cases <- list(
    list("not JSON", "a model, honest", "is not JSON"),
    list("cut short", substr(good, 1L, nchar(good) %/% 2L), "is not JSON"),
    list("an R serialization", NULL, "binary data"),
    list("JSON of another shape", "[1, 2, 3]", "lacks `\"format\""),
    list("a newer file version",
         with_doc(function(d) { d$file_version <- 2L; d }),
         "file version 2 .*cannot read: it reads file version 1"),
    list("no model", with_doc(function(d) { d$model <- NULL; d }),
         "holds no `model`"),
    list("a value of unknown type",
         with_doc(function(d) { d$model$values[[1L]]$type <- "closure"; d }),
         "`model\\$format_version` has an unknown type \"closure\""),
    list("doubles that are not base64",
         with_doc(function(d) { d$model$values[[1L]]$base64 <- "%%%%"; d }),
         "must hold its values as base64"),
    list("doubles cut mid-value",
         with_doc(function(d) {
           i <- match("variable_importance", unlist(d$model$names))
           d$model$values[[i]]$base64 <- "AAAA"
           d
         }),
         "not a whole number of doubles"),
    list("trees that lack values",
         with_doc(function(d) {
           at <- function(node, name) match(name, unlist(node$names))
           i <- at(d$model, "components")
           component <- d$model$values[[i]]$values[[1L]]
           j <- at(component, "members")
           first <- component$values[[j]]$values[[1L]]
           first$values[[at(first, "trees")]]$records$fields[[2L]]$base64 <- ""
           component$values[[j]]$values[[1L]] <- first
           d$model$values[[i]]$values[[1L]] <- component
           d
         }),
         "record field `l` that does not hold"),
    list("names of the wrong length",
         with_doc(function(d) { d$model$names <- d$model$names[-1L]; d }),
         "names for"),
    list("a damaged model",
         with_doc(function(d) {
           i <- match("n_vars", unlist(d$model$names))
           d$model$values[[i]] <- list(type = "character", values = list("two"))
           d
         }),
         "`n_vars` must be a positive whole number")
  )
  for (case in cases) {
    if (is.null(case[[2L]])) {
      saveRDS(fit, path)
    } else {
      writeLines(case[[2L]], path)
    }
    expect_error(velmora_load(path), case[[3L]],
                 class = "velmora_error_model", info = case[[1L]])
  }
  expect_error(velmora_load(tempfile()), "existing file",
               class = "velmora_error_argument")
})

test_that("a file holding a model of velmora 0.3.0 is read as it was written", {
  # velmora 0.3.0 wrote the same file around a format 4 model: the first
  # component at the top level, a second in `blend`.
  path <- tempfile(fileext = ".json")
  on.exit(unlink(path))
  for (name in c("blend", "pooled-mixture")) {
    old <- readRDS(test_path("fixtures", paste0(name, ".rds")))
    expect_identical(old$format_version, 4L)
    doc <- list(
      format = jsonlite::unbox("velmora model"),
      file_version = jsonlite::unbox(1L),
      velmora_version = jsonlite::unbox("0.3.0"),
      model_format_version = jsonlite::unbox(4L),
      keep_data = jsonlite::unbox(TRUE),
      model = velmora:::encode_plain(unclass(old))
    )
    writeLines(jsonlite::toJSON(doc, na = "null", null = "null", digits = NA), path)
    back <- velmora_load(path)
    expect_identical(back, velmora:::check_model(old), info = name)
    want <- readRDS(test_path("fixtures", paste0(name, "-expected.rds")))
    expect_saved_density(predict(back, want$points), want$log_density, want$points,
                         info = name)
    r <- residuals(back)
    expect_identical(if (name == "blend") r[[1L]] else r, want$residuals, info = name)
    # Written again, it is a current model.
    velmora_save(back, path, keep_data = TRUE)
    expect_identical(velmora_load(path), back, info = name)
  }
})

test_that("saving refuses what is no plain model and bad arguments", {
  fit <- model_cases$plain()
  path <- tempfile(fileext = ".json")
  on.exit(unlink(path))
  fit$tuning$learning_rate <- function() 0.1
  expect_error(velmora_save(fit, path), "`tuning\\$learning_rate`",
               class = "velmora_error_model")
  expect_error(velmora_save(list(a = 1), path), "`model` must be a fitted",
               class = "velmora_error_model")
  expect_error(velmora_save(model_cases$plain(), path, keep_data = NA),
               "keep_data", class = "velmora_error_argument")
  expect_error(velmora_save(model_cases$plain(), c("a", "b")), "`file`",
               class = "velmora_error_argument")
  expect_false(file.exists(path))
})

test_that("a model without its rows takes them as newdata", {
  fit <- model_cases$whitened()
  data <- two_clusters()
  back <- save_load(fit)$model
  expect_error(residuals(back), "saved without its training rows.*`newdata`",
               class = "velmora_error_argument")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (view in c("density", "residuals")) {
    expect_error(plot(back, which = view), "saved without its training rows",
                 class = "velmora_error_argument", info = view)
  }
  expect_named(plot(back, which = c("improvement", "importance")),
               c("improvement", "importance"))
  from_rows <- plot(back, which = c("density", "residuals"), newdata = data,
                    n_grid = 20L, n_sim = 500L)
  expect_identical(from_rows$residuals,
                   plot(fit, which = "residuals")$residuals)
  # New rows are rows of their own: a few of them give as many residuals,
  # NA where a value is missing, and the same rows give the same values.
  few <- data[c(3, 1, 2), ]
  few$a[2L] <- NA
  r <- residuals(fit, newdata = few)
  expect_identical(dim(r), c(3L, 2L))
  expect_identical(is.na(r[, 1L]), c(FALSE, TRUE, FALSE))
  expect_identical(r[c(1L, 3L), ], residuals(fit)[c(3L, 2L), ])
})

test_that("discrete columns of new rows are spread over their cells", {
  fit <- model_cases$mixed()
  data <- mixed_frame()
  seed <- .Random.seed
  r <- residuals(fit, newdata = data)
  expect_identical(.Random.seed, seed)
  expect_identical(residuals(fit, newdata = data), r)
  expect_identical(dim(r), dim(residuals(fit)))
  expect_true(all(r >= 0 & r <= 1))
  # The spread values differ from those the fit drew, but follow the same
  # law: each coordinate's distribution is that of the stored ones.
  for (j in seq_len(ncol(r))) {
    expect_gt(suppressWarnings(stats::ks.test(r[, j], residuals(fit)[, j]))$p.value,
              1e-3)
  }
})

test_that("models of earlier releases are written and read back identical", {
  for (name in c("v010-faithful.rds", "v010-one.rds", "v020-averaged.rds",
                 "v020-mixed.rds", "v020-tied.rds", "v020-whiten.rds",
                 "pooled-mixture.rds")) {
    old <- readRDS(test_path("fixtures", name))
    pts <- simulate(old, 30, seed = 3)
    back <- save_load(old)$model
    expect_identical(predict(back, pts), predict(old, pts), info = name)
    expect_identical(simulate(back, 30, seed = 5), simulate(old, 30, seed = 5),
                     info = name)
    kept <- save_load(old, keep_data = TRUE)$model
    expect_identical(residuals(kept), residuals(old), info = name)
  }
})

test_that("rows with holes get the same densities after a load", {
  fit <- quick_fit(faithful)
  path <- tempfile(fileext = ".json")
  on.exit(unlink(path))
  velmora_save(fit, path)
  back <- velmora_load(path)
  rows <- data.frame(eruptions = c(NA, 3), waiting = c(70, NA))
  expect_identical(predict(back, rows), predict(fit, rows))
})

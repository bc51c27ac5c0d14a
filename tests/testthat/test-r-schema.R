# The gate: doctored models of every kind are refused by name, and a model
# file holding promises or classed values runs nothing in any method.

# A list whose one element is an unevaluated promise of `code`, as a
# crafted .rds can hold one: R offers no way to build it, so the header of a
# promise (type 5 with an environment: the global one, code 253, and no
# value yet, code 252) is put before the call in the bytes of a serialised
# list(code), and the call becomes the promise's code.
promise_list <- function(code) {
  bytes <- serialize(list(code), NULL, xdr = TRUE, version = 2L)
  at <- 23L # after the 14-byte header and the list's type and length
  stopifnot(identical(bytes[at:(at + 3L)], as.raw(c(0, 0, 0, 6))))
  promise <- as.raw(c(0, 0, 4, 5, 0, 0, 0, 253, 0, 0, 0, 252))
  unserialize(c(bytes[seq_len(at - 1L)], promise, bytes[-seq_len(at - 1L)]))
}

# Every method a user may call on a model read from a file; plot() draws on
# a device in a temporary file.
model_uses <- function(model, points) {
  list(
    predict = function() predict(model, points),
    simulate = function() simulate(model, 3),
    residuals = function() residuals(model),
    summary = function() summary(model),
    print = function() print(model),
    plot = function() {
      grDevices::png(tempfile(fileext = ".png"))
      on.exit(grDevices::dev.off())
      plot(model, which = 1:4)
    }
  )
}

kinds_of_model <- function() {
  x <- two_clusters(120L)
  colour <- rep(c("red", "green", "blue"), 40L)
  mixed <- data.frame(
    x, colour = factor(colour), big = colour == "red" | x[, 1L] > 0
  )
  list(
    plain = quick_fit(x),
    whitened = quick_fit(x, base = "whiten"),
    mixture = quick_fit(x, base = "mixture"),
    mixed = quick_fit(mixed)
  )
}

test_that("doctored fields are refused with velmora_error_model, naming the field", {
  models <- kinds_of_model()
  expect_identical(models$mixed$components[[1L]]$base[[1L]]$type, "table")
  # The first tree with a split, and the split.
  split_at <- function(m) {
    trees <- m$components[[1L]]$members[[1L]]$trees
    k <- which(vapply(trees, function(t) any(t$d >= 0), NA))[1L]
    c(k, which(trees[[k]]$d >= 0)[1L])
  }
  doctor_split <- function(m, field, value) {
    at <- split_at(m)
    m$components[[1L]]$members[[1L]]$trees[[at[1L]]][[field]][at[2L]] <- value
    m
  }
  cases <- list(
    list(what = "emptied base of a whitened model", kinds = "whitened",
         doctor = function(m) { m$components[[1L]]$base <- list(); m },
         pattern = "`components\\[\\[1\\]\\]\\$coord_names` names coordinate 1 \"PC1\" where `components\\[\\[1\\]\\]\\$base`"),
    list(what = "emptied base of a mixture model", kinds = "mixture",
         doctor = function(m) { m$components[[1L]]$base <- list(); m },
         pattern = "`components\\[\\[1\\]\\]\\$coord_names` .*\"M1\" where"),
    list(what = "a whitened model's base without its choice", kinds = "whitened",
         doctor = function(m) {
           m$components[[1L]]$base <- list()
           m$components[[1L]]$coord_names <- m$var_names
           m$base_choice <- list(chosen = "whiten",
                                 held_out = c(none = -3, whiten = -2, mixture = -2.5),
                                 gain_se = 0.1, n_scored = 24)
           m
         },
         pattern = "`base_choice` chose the \"whiten\" layer, which `components\\[\\[1\\]\\]\\$base` does not hold"),
    list(what = "map with upper below lower", kinds = NULL,
         doctor = function(m) {
           m$components[[1L]]$maps[[1L]]$upper <- m$components[[1L]]$maps[[1L]]$lower - 1
           m
         },
         pattern = "`components\\[\\[1\\]\\]\\$maps\\[\\[1\\]\\]` \\(\\w+\\) must have finite `lower` < `upper`"),
    list(what = "tail share of the whole interval", kinds = c("plain", "mixed"),
         doctor = function(m) { m$components[[1L]]$maps[[1L]]$share_lower <- 1; m },
         pattern = "`components\\[\\[1\\]\\]\\$maps\\[\\[1\\]\\]` \\(tails\\) must have tail shares"),
    list(what = "negative mass share in a tree", kinds = NULL,
         doctor = function(m) doctor_split(m, "theta", -0.2),
         pattern = "trees of `components\\[\\[1\\]\\]\\$members`.*`theta` in \\(0, 1\\)"),
    list(what = "mass share of one", kinds = NULL,
         doctor = function(m) doctor_split(m, "theta", 1),
         pattern = "`theta` in \\(0, 1\\)"),
    list(what = "split of a coordinate that does not exist", kinds = NULL,
         doctor = function(m) doctor_split(m, "d", m$n_vars),
         pattern = "trees must split coordinates 0 to"),
    list(what = "split point on the edge of its cell", kinds = "plain",
         doctor = function(m) doctor_split(m, "l", 0),
         pattern = "split strictly inside each cell"),
    list(what = "split point missing", kinds = "plain",
         doctor = function(m) doctor_split(m, "l", NA),
         pattern = "split strictly inside each cell"),
    list(what = "mass share not a number", kinds = "plain",
         doctor = function(m) doctor_split(m, "theta", NaN),
         pattern = "`theta` in \\(0, 1\\)"),
    list(what = "split of a fractional coordinate", kinds = "plain",
         doctor = function(m) doctor_split(m, "d", 0.5),
         pattern = "trees must split coordinates 0 to"),
    list(what = "coordinate below the leaf marker", kinds = "plain",
         doctor = function(m) doctor_split(m, "d", -2),
         pattern = "trees must split coordinates 0 to"),
    list(what = "tree vectors of two lengths", kinds = "plain",
         doctor = function(m) {
           k <- split_at(m)[1L]
           t <- m$components[[1L]]$members[[1L]]$trees[[k]]
           m$components[[1L]]$members[[1L]]$trees[[k]]$l <- t$l[-1L]
           m
         },
         pattern = "`d`, `l` and `theta` of one positive length"),
    list(what = "tree whole before its last node", kinds = "plain",
         doctor = function(m) {
           # Its root turned into a leaf: the count reaches 1 at once, and
           # the nodes after it belong to no tree.
           k <- split_at(m)[1L]
           m$components[[1L]]$members[[1L]]$trees[[k]]$d[1L] <- -1L
           m
         },
         pattern = "one whole tree of splits and leaves"),
    list(what = "tree cut short", kinds = NULL,
         doctor = function(m) {
           k <- split_at(m)[1L]
           t <- m$components[[1L]]$members[[1L]]$trees[[k]]
           keep <- seq_len(length(t$d) - 1L)
           m$components[[1L]]$members[[1L]]$trees[[k]] <-
             list(d = t$d[keep], l = t$l[keep], theta = t$theta[keep])
           m
         },
         pattern = "one whole tree of splits and leaves"),
    list(what = "table part with a level too many", kinds = "mixed",
         doctor = function(m) {
           part <- m$components[[1L]]$base[[1L]]
           part$n_levels[1L] <- part$n_levels[1L] + 1L
           part$probs <- rep(1 / prod(part$n_levels), prod(part$n_levels))
           m$components[[1L]]$base[[1L]] <- part
           m
         },
         pattern = "`components\\[\\[1\\]\\]\\$base\\[\\[1\\]\\]` \\(table\\): its level counts do not match the columns"),
    list(what = "table part on a continuous column", kinds = "mixed",
         doctor = function(m) { m$components[[1L]]$base[[1L]]$columns[1L] <- 1L; m },
         pattern = "`components\\[\\[1\\]\\]\\$base\\[\\[1\\]\\]` \\(table\\): `columns` must be factor"),
    list(what = "whitening with a negative scale", kinds = "whitened",
         doctor = function(m) { m$components[[1L]]$base[[1L]]$scale[1L] <- -1; m },
         pattern = "`components\\[\\[1\\]\\]\\$base\\[\\[1\\]\\]` \\(whiten\\): `scale`"),
    list(what = "whitening by a rotation that is not one", kinds = "whitened",
         doctor = function(m) { m$components[[1L]]$base[[1L]]$rotation[1L, 1L] <- 3; m },
         pattern = "`rotation` must be orthonormal"),
    list(what = "mixture weights that do not sum to one", kinds = "mixture",
         doctor = function(m) { m$components[[1L]]$base[[1L]]$weights <- m$components[[1L]]$base[[1L]]$weights / 2; m },
         pattern = "`components\\[\\[1\\]\\]\\$base\\[\\[1\\]\\]` \\(mixture\\): .*`weights`"),
    list(what = "coordinate renamed", kinds = NULL,
         doctor = function(m) { m$components[[1L]]$coord_names[2L] <- "zz"; m },
         pattern = "`components\\[\\[1\\]\\]\\$coord_names` names coordinate 2 \"zz\""),
    list(what = "an unknown layer", kinds = NULL,
         doctor = function(m) { m$components[[1L]]$base <- c(m$components[[1L]]$base, list(list(type = "spline"))); m },
         pattern = "must be a layer of a known type")
  )
  for (case in cases) {
    kinds <- if (is.null(case$kinds)) names(models) else case$kinds
    for (kind in kinds) {
      model <- case$doctor(models[[kind]])
      info <- paste(case$what, "/", kind)
      err <- expect_error(predict(model, model$sample[1:2, , drop = FALSE]),
                          class = "velmora_error_model", info = info)
      expect_match(conditionMessage(err), case$pattern, info = info)
      expect_error(simulate(model, 2), class = "velmora_error_model", info = info)
    }
  }
  # The gate remembers the last model that passed; one changed since, in
  # place or not, is checked afresh.
  fit <- models$plain
  points <- fit$sample[1:2, , drop = FALSE]
  expect_silent(predict(fit, points))
  fit$components[[1L]]$maps[[1L]]$upper <- fit$components[[1L]]$maps[[1L]]$lower - 1
  expect_error(predict(fit, points), "lower` < `upper`", class = "velmora_error_model")
  fit <- models$plain
  expect_silent(predict(fit, points))
  fit$components[[1L]]$members[[1L]]$trees[[1L]]$theta[] <- -1
  expect_error(predict(fit, points), "theta", class = "velmora_error_model")
  # A model without its training rows still predicts and simulates: `sample`
  # and `residuals` may be NULL.
  for (kind in names(models)) {
    model <- models[[kind]]
    points <- simulate(model, 3, seed = 1)
    bare <- model
    bare["sample"] <- list(NULL)
    bare$components[[1L]]["residuals"] <- list(NULL)
    expect_identical(predict(bare, points), predict(model, points), info = kind)
  }
})

test_that("a model file with a promise or a classed value runs nothing in any method", {
  ran <- tempfile()
  code <- bquote(writeLines("ran", .(ran)))
  promise <- promise_list(code)
  # The crafted promise runs its code when forced.
  forced <- promise_list(bquote(writeLines("ran", .(ran))))[[1L]]
  force(forced)
  expect_true(file.exists(ran))
  unlink(ran)
  # Methods that write the file if the gate ever dispatched on the value.
  trap <- function(x, ...) {
    writeLines("ran", ran)
    1L
  }
  generics <- c("length", "is.na", "[", "[[", "$", "as.character", "names",
                "format", "dim", "anyNA", "unique", "match")
  for (generic in generics) {
    registerS3method(generic, "velmora_trap", trap, envir = baseenv())
  }
  models <- kinds_of_model()
  old <- readRDS(test_path("fixtures", "v020-whiten.rds"))
  # The first component: in `components`, or at the top level of a model
  # stored before models kept a list of them.
  in_first <- function(m, doctor) {
    if (is.null(m$components)) {
      return(doctor(m))
    }
    m$components[[1L]] <- doctor(m$components[[1L]])
    m
  }
  cases <- list(
    list(field = "format_version",
         doctor = function(m) { m[["format_version"]] <- promise[[1L]]; m }),
    list(field = "members[[1]]",
         doctor = function(m) in_first(m, function(k) { k$members[[1L]] <- promise[[1L]]; k })),
    list(field = "blend",
         doctor = function(m) { m[["blend"]] <- promise[[1L]]; m }),
    list(field = "components",
         doctor = function(m) { m[["components"]] <- promise[[1L]]; m }),
    list(field = "components[[1]]$weight",
         doctor = function(m) in_first(m, function(k) { k[["weight"]] <- promise[[1L]]; k })),
    list(field = "var_names",
         doctor = function(m) { m[["var_names"]] <- promise[[1L]]; m }),
    list(field = "maps[[1]]$lower",
         doctor = function(m) in_first(m, function(k) { k$maps[[1L]][["lower"]] <- promise[[1L]]; k })),
    list(field = "var_names",
         doctor = function(m) {
           m$var_names <- structure(m$var_names, class = "velmora_trap")
           m
         }),
    list(field = "members[[1]]$trees[[1]]$theta",
         doctor = function(m) in_first(m, function(k) {
           k$members[[1L]]$trees[[1L]]$theta <-
             structure(k$members[[1L]]$trees[[1L]]$theta, class = "velmora_trap")
           k
         }))
  )
  path <- tempfile(fileext = ".rds")
  on.exit(unlink(c(path, ran)), add = TRUE)
  targets <- c(models[c("plain", "mixed")], list(old = old))
  for (case in cases) {
    for (kind in names(targets)) {
      saveRDS(case$doctor(targets[[kind]]), path)
      model <- readRDS(path)
      points <- matrix(0, 2, 2, dimnames = list(NULL, c("x1", "x2")))
      uses <- model_uses(model, points)
      for (use in names(uses)) {
        info <- paste(case$field, "/", kind, "/", use)
        err <- expect_error(uses[[use]](), class = "velmora_error_model", info = info)
        expect_match(conditionMessage(err), "plain data|readable `format_version`",
                     info = info)
        expect_false(file.exists(ran), info = info)
      }
    }
  }
  # An old model whose columns say `discrete` through a classed value is
  # refused before its upgrade reads them.
  model <- old
  model$columns[[1L]]$discrete <- structure(FALSE, class = "velmora_trap")
  expect_error(predict(model, points), "columns\\$x1\\$discrete|columns",
               class = "velmora_error_model")
  expect_false(file.exists(ran))
})

test_that("errors the native reader raises about trees reach the user as model errors", {
  box <- velmora:::unit_box(1L)
  short <- list(list(d = 0L, l = 0.5, theta = 0.5))
  expect_error(velmora:::native_log_density(short, matrix(0.5, 1L, 1L), box),
               "trees cannot be read", class = "velmora_error_model")
  expect_error(velmora:::native_simulate(short, 2L, box),
               "trees cannot be read", class = "velmora_error_model")
  # An error about the points stays the caller's.
  leaf <- list(list(d = -1L, l = -1, theta = -1))
  err <- expect_error(velmora:::native_log_density(leaf, matrix(NaN, 1L, 1L), box),
                      "eval_points")
  expect_false(inherits(err, "velmora_error_model"))
})

test_that("the bases `base =` offers are those of the layer registry", {
  expect_identical(eval(formals(velmora)$base), velmora:::base_choices)
  for (type in names(velmora:::layer_types)) {
    layer <- velmora:::layer_types[[type]]
    expect_true(all(c("fit", "forward", "inverse", "coord_names", "unit_columns",
                      "importance", "validate", "describe", "margins",
                      "marginal", "condition") %in% names(layer)), info = type)
    expect_true(layer$margins %in% c("analytic", "exact", "given a measurement",
                                     "per column"), info = type)
  }
  # A layer that renames its coordinates labels them for the views, and a
  # layer made of Gaussians gives them to the proposals for missing values:
  # both through the registry, not a test of the type elsewhere.
  x <- two_clusters(120L)
  for (base in c("whiten", "mixture")) {
    component <- quick_fit(x, base = base)$components[[1L]]
    part <- component$base[[1L]]
    layer <- velmora:::layer_types[[part$type]]
    named <- layer$label(part, names(x))
    expect_length(named$labels, length(part$columns))
    expect_true(is.character(named$note) && length(named$note) == 1L, info = base)
    expect_false(identical(component$coord_names, names(x)), info = base)
    g <- layer$gaussians(part)
    expect_equal(sum(g$weights), 1, info = base)
    expect_identical(dim(g$means), c(length(g$weights), length(part$columns)))
  }
})

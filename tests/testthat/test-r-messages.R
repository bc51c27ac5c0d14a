# What a fit says: classed messages only, one line per stage with
# `verbose`, notes on the columns once per fit and muffled by class.

# Every condition `expr` signals, and what it printed; the messages are
# muffled once recorded.
conditions_of <- function(expr) {
  got <- list()
  out <- utils::capture.output(
    value <- withCallingHandlers(expr,
      message = function(m) {
        got[[length(got) + 1L]] <<- m
        invokeRestart("muffleMessage")
      },
      warning = function(w) {
        got[[length(got) + 1L]] <<- w
        invokeRestart("muffleWarning")
      }
    )
  )
  list(conditions = got, output = out, value = value)
}

classes_of <- function(conditions) {
  vapply(conditions, function(m) class(m)[1L], character(1))
}

recorded_table <- function(n = 120L, seed = 2L) {
  set.seed(seed)
  data.frame(
    height = round(stats::rnorm(n, 170, 8)),
    weight = round(stats::rnorm(n, 70, 9), 1),
    same = 3
  )
}

stage_names <- c("read_input", "read_columns", "check_rows", "fit_layers",
                 "choose_layers", "prepare_components", "fit_members",
                 "measure_cell_rule")

message_cases <- list(
  auto = list(x = recorded_table(), base = "auto", n_models = 1L),
  members = list(x = recorded_table(), base = "none", n_models = 3L),
  auto_members = list(x = recorded_table(200L), base = "auto", n_models = 2L)
)

test_that("a verbose fit speaks only through classed messages, one per stage", {
  for (name in names(message_cases)) {
    case <- message_cases[[name]]
    got <- conditions_of(quick_fit(case$x, base = case$base,
                                   n_models = case$n_models, verbose = TRUE))
    expect_identical(got$output, character(), info = name)
    classes <- classes_of(got$conditions)
    expect_true(all(classes %in% c("velmora_message_progress",
                                   "velmora_message_columns")), info = name)
    lines <- got$conditions[classes == "velmora_message_progress"]
    expect_identical(vapply(lines, function(m) m$stage, ""), stage_names,
                     info = name)
    expect_true(all(vapply(lines, function(m) m$seconds >= 0, TRUE)))
    # The trees of every fit are counted where the fits ran: the final
    # fits in "fit members", the held-out ones of the base choice before.
    fits <- vapply(lines, function(m) m$fits, numeric(1))
    trees <- vapply(lines, function(m) m$trees, numeric(1))
    names(fits) <- names(trees) <- stage_names
    expect_identical(fits[["fit_members"]], as.double(case$n_models), info = name)
    expect_identical(
      trees[["fit_members"]],
      as.double(sum(velmora:::component_trees(
        velmora:::model_components(got$value)[[1L]], got$value$n_vars
      )[["all"]])),
      info = name
    )
    expect_identical(fits[["choose_layers"]] > 0, case$base == "auto",
                     info = name)
    expect_match(conditionMessage(lines[[7L]]),
                 "^velmora, fit members: [0-9]+ fits?, [0-9]+ trees kept \\([0-9.]+ s\\)\n$")
    # suppressMessages() silences all of it.
    expect_silent(suppressMessages(quick_fit(
      case$x, base = case$base, n_models = case$n_models, verbose = TRUE
    )))
  }
})

test_that("the model is the same with and without verbose", {
  x <- recorded_table()
  quiet <- suppressMessages(quick_fit(x, base = "auto", n_models = 2L))
  loud <- suppressMessages(quick_fit(x, base = "auto", n_models = 2L,
                                     verbose = TRUE))
  quiet$call <- loud$call <- NULL
  quiet$tuning$verbose <- loud$tuning$verbose <- NULL
  expect_identical(loud, quiet)
})

test_that("each note on the columns is given once per fit, muffled by class", {
  x <- recorded_table()
  x$code <- sample(c(101, 205, 390), nrow(x), replace = TRUE)
  for (case in list(list(base = "auto", n_models = 2L),
                    list(base = "none", n_models = 3L))) {
    got <- conditions_of(quick_fit(x, base = case$base, n_models = case$n_models))
    classes <- classes_of(got$conditions)
    expect_true(all(classes == "velmora_message_columns"))
    text <- vapply(got$conditions, conditionMessage, "")
    for (said in c("recorded on a grid", "index codes", "single value in every row")) {
      expect_identical(sum(grepl(said, text, fixed = TRUE)), 1L, info = said)
    }
    expect_silent(withCallingHandlers(
      quick_fit(x, base = case$base, n_models = case$n_models),
      velmora_message_columns = function(m) invokeRestart("muffleMessage")
    ))
  }
  # A table with holes fits several times and still says each note once.
  x$weight[c(3, 40)] <- NA
  text <- vapply(conditions_of(quick_fit(x))$conditions, conditionMessage, "")
  expect_identical(sum(grepl("recorded on a grid", text, fixed = TRUE)), 1L)
})

test_that("the grid note names columns written down, not computed ones", {
  set.seed(8)
  n <- 80L
  cups <- sample(c(0.33, 0.5, 0.75, 1), n, replace = TRUE)
  grams <- sample(1:6, n, replace = TRUE)
  cases <- list(
    # A ratio stored to seven decimals: a grid of 1e-7, not a recording.
    ratio = list(x = data.frame(per_cup = round(grams / cups, 7),
                                z = stats::rnorm(n)),
                 column = "per_cup", grid = FALSE),
    # Measurements to one decimal, as a user wrote them.
    tenths = list(x = data.frame(len = round(stats::rnorm(n, 20, 3), 1),
                                 z = stats::rnorm(n)),
                  column = "len", grid = TRUE),
    # Tenths behind an offset of 1e12: the digits are lost to the offset,
    # and the note says so rather than calling the column a single value.
    offset = list(x = data.frame(t = 1e12 + round(stats::rnorm(n), 1),
                                 z = stats::rnorm(n)),
                  column = "t", grid = FALSE)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    got <- conditions_of(quick_fit(case$x))
    text <- paste(vapply(got$conditions, conditionMessage, ""), collapse = "")
    grid_note <- grepl(paste0('"', case$column, '".* recorded on a grid'), text)
    expect_identical(grid_note, case$grid, info = name)
    expect_false(grepl("single value has no decimal step", text), info = name)
  }
  offset <- conditions_of(quick_fit(cases$offset$x))$conditions
  expect_match(conditionMessage(offset[[1L]]), "subtract an offset")
  # The ratio keeps its fine grid in the model: only the note leaves it out.
  fit <- suppressMessages(quick_fit(cases$ratio$x))
  expect_identical(fit$columns$per_cup$kind, "recorded")
})

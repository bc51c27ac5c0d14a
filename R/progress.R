# What a call reports while it runs: one progress bar per call, advancing
# as its parts end, and with `verbose = TRUE` one line per stage.
#
# A call opens one report for all its work (report_open()), counted in
# units of its own: a fold's fit, a member's fit, a block of rows. progressr
# is optional: it is used once the user has loaded it (enabling handlers
# does), and the report is silent otherwise. A call made while another
# reports (the refits of a table with holes, a stage that runs fits of its
# own) reports into the outer call's bar, within the share of it the outer
# call granted (report_grant()), so that the user sees one bar per call
# they made, from 0 to 100%.

report_state <- new.env(parent = emptyenv())

# The report of the call under way, or NULL.
report_current <- function() {
  current <- report_state$current
  if (is.null(current) || !current$open) NULL else current
}

# Opens the report of a call of `units` of work, closed when the frame
# `envir` exits (when `envir` is NULL, the caller closes it with
# report_close()). `verbose` turns on the stage lines.
report_open <- function(units, verbose = FALSE, envir = parent.frame()) {
  outer <- report_current()
  report <- new.env(parent = emptyenv())
  report$units <- units
  report$done <- 0
  report$grant <- 0
  report$trees <- 0
  report$fits <- 0
  report$verbose <- isTRUE(verbose)
  report$clock <- proc.time()[["elapsed"]]
  report$outer <- outer
  report$open <- TRUE
  report$p <- no_progress
  report$scale <- 0
  if (!is.null(outer)) {
    if (outer$grant > 0 && units > 0) {
      report$p <- outer$p
      report$scale <- outer$scale * outer$grant / units
    }
    outer$grant <- 0
  } else if (units > 0 && isNamespaceLoaded("progressr")) {
    report$p <- progressr::progressor(steps = units,
                                      envir = if (is.null(envir)) parent.frame() else envir)
    report$scale <- 1
  }
  report_state$current <- report
  if (!is.null(envir)) {
    # Before progressr's own exit handler, which ends the bar.
    do.call(base::on.exit, list(call("report_close", report), add = TRUE,
                                after = FALSE), envir = envir)
  }
  report
}

# Advances the bar by what is left of the report's units, so that it ends
# full however the work went, and makes the outer report current again.
report_close <- function(report) {
  if (!report$open) {
    return(invisible())
  }
  report$open <- FALSE
  left <- report$units - report$done
  if (left > 0 && report$scale > 0) {
    report$p(amount = left * report$scale)
  }
  report$done <- report$units
  report_state$current <- report$outer
  invisible()
}

# `units` of the report done, reported with `message`.
report_tick <- function(report, units = 1, message = NULL) {
  if (is.null(report) || units <= 0) {
    return(invisible())
  }
  units <- min(units, report$units - report$done)
  report$done <- report$done + units
  if (report$scale > 0 && units > 0) {
    report$p(message = message, amount = units * report$scale)
  }
  invisible()
}

# Gives `units` of the report to the next report opened inside it, and
# counts them done: that report fills them, however many units it has.
report_grant <- function(report, units) {
  if (is.null(report)) {
    return(invisible())
  }
  units <- min(units, report$units - report$done)
  report$grant <- units
  report$done <- report$done + units
  invisible()
}

# One line of `verbose = TRUE`: the stage that just ended, what it did and
# its seconds, with the fits it ran and the trees they kept. A classed
# message (velmora_message_progress) whose fields `stage`, `seconds`,
# `fits` and `trees` carry the same.
report_stage <- function(report, stage, label, detail = NULL) {
  now <- proc.time()[["elapsed"]]
  seconds <- now - report$clock
  report$clock <- now
  trees <- report$trees
  fits <- report$fits
  report$trees <- 0
  report$fits <- 0
  if (!report$verbose) {
    return(invisible())
  }
  inform(
    "velmora, ", label, ": ",
    paste(c(detail, if (fits > 0) {
      paste0(fits, if (fits == 1) " fit, " else " fits, ", trees, " trees kept")
    }), collapse = ", "),
    " (", format_seconds(seconds), ")",
    .class = "velmora_message_progress",
    .fields = list(stage = stage, seconds = seconds, fits = fits, trees = trees)
  )
}

format_seconds <- function(s) {
  paste0(formatC(s, format = "f", digits = if (s < 10) 2L else 1L), " s")
}

# The no-op progress: a function of this namespace, so that it travels to
# workers as a reference and not as a closure over the caller's frame.
no_progress <- function(message = NULL, amount = 1) {
  invisible(NULL)
}

# A function to call with the number of blocks done, in the report of the
# calling frame: its own bar, or its share of an outer call's.
#
# With no call reporting around it and progressr not loaded, the report
# would show nothing, and opening it costs a predict() of a few rows a
# tenth of its time: the no-op stands in.
chunk_progress <- function(n_chunks, envir = parent.frame()) {
  if (is.null(report_current()) && !isNamespaceLoaded("progressr")) {
    return(no_progress)
  }
  report <- report_open(n_chunks, envir = envir)
  function(amount) report_tick(report, amount)
}

# ---- what a fit reports ---------------------------------------------------------

# The units of a fit's bar: 1 for reading and checking the data, 1 for the
# layers, the rest shared by the stages after them as fit_plan() weighs them.
fit_units <- 100L

# The units of the stages of a fit once the layers are known, about in
# proportion to their time (bench/progress.R; on Boston a fit of a base to
# a fold's rows takes about 1 s, the final fit 0.8 s and the measure of the
# cell rule over its 12 columns with cells 3.5 s): the base choice, its
# set-up (see choice_setup_units()) and 1 per fit of a base to a fold's rows (a
# base left behind counts its later folds as it drops out); 1 for preparing
# the components; for the final fits, 1 per member, more in proportion to
# their rows above the rows of a fold's fit; and for the cell rule, which
# evaluates every member, 0.3 per member and column with cells.
fit_plan <- function(layers, base, n_models, columns) {
  n <- nrow(layers$x)
  folds <- if (identical(base, "auto") && length(layers$free) >= 2L &&
    length(layers$singular) == 0L && n >= base_min_rows) {
    choice_folds(n)
  } else {
    0L
  }
  # A final fit sees all rows, a fold's fit four fifths of at most
  # base_max_rows: above those, the final fits take the larger share.
  member <- max(1, n / ((1 - base_holdout) * min(n, base_max_rows)))
  c(choice = if (folds > 0L) choice_setup_units(n) + length(base_kinds) * folds else 0,
    prepare = 1, members = member * n_models,
    cells = 0.3 * sum(is_cell_column(columns)) * n_models)
}

# The units of the set-up of a base choice on `n` rows, against 1 for a
# fit of a base to a fold's rows. Its time goes to the mixture fitted to at
# most mixture_max_rows rows, which grows more slowly with the rows than a
# fit does: on bench/progress.R it took as long as 8 fits to a fold's rows
# at 2,000 rows and 2.4 at 40,000.
choice_setup_units <- function(n) {
  min(15, 2.5 * sqrt(base_max_rows / min(max(n, 1), base_max_rows)))
}

# Advances `report` to `done` units, when it is not there yet.
report_reach <- function(report, done) {
  report_tick(report, done - report$done)
}

# How the columns are read, for the stage line: "5 columns: 3 recorded,
# 2 continuous".
describe_kinds <- function(columns) {
  kinds <- table(vapply(columns, function(col) col$kind, character(1)))
  kinds <- sort(kinds, decreasing = TRUE)
  paste0(length(columns), " column", if (length(columns) != 1L) "s", ": ",
         paste(kinds, names(kinds), collapse = ", "))
}

# The base chosen, and how, for the stage line.
describe_choice <- function(chosen, base) {
  choice <- chosen$choice
  bases <- paste(chosen$bases, collapse = " and ")
  if (length(chosen$bases) > 1L) {
    bases <- paste0("blend of ", bases, " (weight ",
                    format(chosen$weights[2L], digits = 2), ")")
  }
  if (is.null(choice)) {
    how <- if (base == "auto") "nothing to choose" else "as given"
  } else if (!is.null(choice$reason)) {
    how <- paste0("no choice made: ", choice$reason)
  } else {
    how <- paste0("scored on ", choice$n_scored, " held-out rows")
  }
  paste0(bases, " (", how, ")")
}

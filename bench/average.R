# Measures the linear base ("none", "whiten", "auto"), model averaging
# (n_models 1 and 4) and the attempt budgets on held-out data.
#
# Every data set is split once (a quarter held out; the same split for every
# method) and each velmora figure is the mean over seeds 1 to 3 of the mean
# held-out log density (higher is better), with the fit time in seconds.
# Prints Markdown tables.
#
# Run from the package root with velmora installed:
#   nice -n 10 Rscript bench/average.R            # all parts
#   nice -n 10 Rscript bench/average.R base       # one part: base, average,
#                                                 # budgets, budget_defaults,
#                                                 # time, workers
#   Rscript bench/average.R base --data=faithful --seeds=1   # a smoke run
suppressPackageStartupMessages(library(velmora))

args <- commandArgs(trailingOnly = TRUE)
only <- sub("^--data=", "", grep("^--data=", args, value = TRUE))
n_seeds <- sub("^--seeds=", "", grep("^--seeds=", args, value = TRUE))
args <- grep("^--", args, value = TRUE, invert = TRUE)
parts <- if (length(args)) args else c("base", "average", "budgets")
seeds <- seq_len(if (length(n_seeds)) as.integer(n_seeds) else 3L)

source(file.path("bench", "common.R"))
source(file.path("bench", "data.R"))
source(file.path("bench", "internals.R"))
vi <- velmora_internals("default_budgets")
bench_begin("average", tag = if (length(args)) paste(args, collapse = "-"))

true_score <- function(x, test) {
  f <- attr(x, "density")
  if (is.null(f)) NA_real_ else mean(log(f(test)))
}

# ---- fitting -----------------------------------------------------------------

# Every fit goes through velmora() with the default unbounded support; only
# the base, the number of fits and the budgets vary.
fit_one <- function(train, base, n_models, budgets = NULL) {
  args <- list(train, base = base, n_models = n_models)
  if (!is.null(budgets)) {
    args$n_trees_marginal <- budgets[["marginal"]]
    args$n_trees_joint <- budgets[["joint"]]
  }
  do.call(velmora, args)
}

timed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  value <- expr
  list(value = value, time = proc.time()[["elapsed"]] - t0)
}

# One method on one data set, averaged over the seeds: held-out mean log
# density, fit time, evaluation time, and the base chosen under each seed.
run_method <- function(method, parts, budgets = NULL) {
  vals <- times <- eval_times <- numeric(length(seeds))
  chosen <- character(length(seeds))
  for (i in seq_along(seeds)) {
    set.seed(seeds[i])
    r <- timed(fit_one(parts$train, method$base, method$n_models, budgets))
    e <- timed(mean(predict(r$value, parts$test)))
    vals[i] <- e$value
    times[i] <- r$time
    eval_times[i] <- e$time
    chosen[i] <- if (length(r$value$components[[1L]]$base) == 0L) "n" else "w"
  }
  list(loglik = mean(vals), time = mean(times), eval_time = mean(eval_times),
       sd = stats::sd(vals), chosen = paste(chosen, collapse = ""))
}

fmt <- function(x, digits = 3) {
  ifelse(is.na(x), "n/a", formatC(x, format = "f", digits = digits))
}

# Ten real data sets spread over their recording cells, and two Gaussian
# mixtures with banded correlations.
sets <- lapply(bench_data("average"), function(ds) {
  structure(ds$x, density = ds$density)
})
if (length(only)) sets <- sets[intersect(strsplit(only, ",")[[1]], names(sets))]

if ("base" %in% parts || "average" %in% parts) {
  methods <- list(
    none = list(base = "none", n_models = 1L),
    whiten = list(base = "whiten", n_models = 1L),
    auto = list(base = "auto", n_models = 1L)
  )
  if ("average" %in% parts) {
    methods$`none x4` <- list(base = "none", n_models = 4L)
    methods$`whiten x4` <- list(base = "whiten", n_models = 4L)
    methods$`auto x4` <- list(base = "auto", n_models = 4L)
  }
  rows <- list()
  for (name in names(sets)) {
    x <- sets[[name]]
    p <- split_data(x)
    row <- list(data = name, truth = true_score(x, p$test))
    for (m in names(methods)) {
      r <- run_method(methods[[m]], p)
      row[[m]] <- r$loglik
      row[[paste(m, "time")]] <- r$time
      row[[paste(m, "sd")]] <- r$sd
      row[[paste(m, "eval")]] <- r$eval_time
      if (methods[[m]]$base == "auto") row[[paste(m, "chosen")]] <- r$chosen
      message(sprintf("%-9s %-10s %9.4f (sd %.3f) %6.2fs %s", name, m,
                      r$loglik, r$sd, r$time, r$chosen))
    }
    rows[[name]] <- row
  }
  cat("\n| data | n | d |", paste(names(methods), collapse = " | "),
      "| auto chose | true density |\n", sep = " ")
  cat("|---|---:|---:|", strrep("---:|", length(methods)), "---|---:|\n", sep = "")
  for (name in names(rows)) {
    r <- rows[[name]]
    cells <- vapply(names(methods), function(m) fmt(r[[m]]), character(1))
    cat("|", name, "|", nrow(sets[[name]]), "|", ncol(sets[[name]]), "|",
        paste(cells, collapse = " | "), "|", r$`auto chosen`, "|",
        fmt(r$truth), "|\n")
  }
  cat("\nFit time + evaluation time of the held-out rows (s, mean over the seeds):\n\n")
  cat("| data |", paste(names(methods), collapse = " | "), "|\n")
  cat("|---|", strrep("---:|", length(methods)), "\n", sep = "")
  for (name in names(rows)) {
    r <- rows[[name]]
    cells <- vapply(names(methods), function(m) {
      paste(fmt(r[[paste(m, "time")]], 2), "+", fmt(r[[paste(m, "eval")]], 2))
    }, character(1))
    cat("|", name, "|", paste(cells, collapse = " | "), "|\n")
  }
}

if ("budgets" %in% parts) {
  # Which rule ends each stage under the default budgets, with the default
  # base choice and a single fit (all fits of a model stop alike), and how
  # many attempts each stage takes when the budgets are out of reach.
  cat("\n| data | d | budgets | marginal attempts (max over variables, per seed) | joint attempts | stages ended by the budget | held-out | fit time (s) |\n")
  cat("|---|---:|---|---:|---:|---:|---:|---:|\n")
  for (name in names(sets)) {
    x <- sets[[name]]
    p <- split_data(x)
    d <- ncol(x)
    for (b in list(vi$default_budgets(d), c(marginal = 1000L, joint = 10000L))) {
      mm <- jj <- ended <- vals <- times <- numeric(length(seeds))
      for (i in seq_along(seeds)) {
        set.seed(seeds[i])
        r <- timed(fit_one(p$train, "auto", 1L, b))
        s <- summary(r$value)$stages
        mm[i] <- max(s$attempts[seq_len(d)])
        jj[i] <- s$attempts[d + 1L]
        ended[i] <- sum(s$budget_ended)
        vals[i] <- mean(predict(r$value, p$test))
        times[i] <- r$time
      }
      cat(sprintf("| %s | %d | %d / %d | %s | %s | %s | %.3f | %.2f |\n",
                  name, d, b[["marginal"]], b[["joint"]], paste(mm, collapse = ", "),
                  paste(jj, collapse = ", "), paste(ended, collapse = ", "),
                  mean(vals), mean(times)))
    }
  }
}

if ("budget_defaults" %in% parts) {
  # Candidate default budgets under the default base choice and averaging.
  settings <- list(
    `20 / 200` = function(d) c(marginal = 20L, joint = 200L),
    `40 / max(200, 50 d)` = function(d) c(marginal = 40L, joint = max(200L, 50L * d)),
    `100 / 100 d` = function(d) c(marginal = 100L, joint = 100L * d)
  )
  cat("\n| data | d |", paste(names(settings), collapse = " | "), "|\n")
  cat("|---|---:|", strrep("---:|", length(settings)), "\n", sep = "")
  totals <- numeric(length(settings))
  for (name in names(sets)) {
    x <- sets[[name]]
    p <- split_data(x)
    d <- ncol(x)
    cells <- character()
    for (k in seq_along(settings)) {
      r <- run_method(list(base = "auto", n_models = 4L), p, settings[[k]](d))
      totals[k] <- totals[k] + r$time
      cells[k] <- sprintf("%.3f (%.2fs)", r$loglik, r$time)
      message(name, " ", names(settings)[k], " ", cells[k])
    }
    cat("|", name, "|", d, "|", paste(cells, collapse = " | "), "|\n")
  }
  cat("| total fit time (s) | |", paste(sprintf("%.1f", totals), collapse = " | "), "|\n")
}

if ("time" %in% parts) {
  # velmora's defaults next to mclust's in the same process and run, so that
  # the load of a shared machine weighs on both alike: fit plus evaluation
  # of the held-out rows, seconds.
  cat("\n| data | n x d | velmora defaults (s) | densityMclust (s) | ratio |\n")
  cat("|---|---|---:|---:|---:|\n")
  tot <- c(0, 0)
  for (name in c("faithful", "crabs", "quakes", "hsct", "gm5")) {
    x <- sets[[name]]
    p <- split_data(x)
    set.seed(1)
    v <- timed(mean(predict(velmora(p$train), p$test)))
    m <- timed({
      fit <- mclust::densityMclust(p$train, verbose = FALSE, plot = FALSE)
      mean(log(stats::predict(fit, p$test)))
    })
    tot <- tot + c(v$time, m$time)
    cat(sprintf("| %s | %d x %d | %.2f | %.2f | %.3f |\n", name, nrow(x), ncol(x),
                v$time, m$time, v$time / m$time))
  }
  cat(sprintf("| total | | %.2f | %.2f | %.3f |\n", tot[1], tot[2], tot[1] / tot[2]))
}

if ("workers" %in% parts) {
  # velmora(n_models = 4) with its base chosen on held-out folds: without a
  # plan, under plan(multisession, workers = 2) with the default bound on
  # the fits sent to workers, and with every fit sent
  # (velmora.parallel_fit_values = 0); alternated in one run, and the models
  # must be identical. Correlated normal data in 5 variables; seconds,
  # median of two fits.
  requireNamespace("future", quietly = TRUE) || stop("needs package future")
  cat("\n| n x d | no plan (s) | 2 workers, default bound (s) | 2 workers, every fit (s) |\n")
  cat("|---|---:|---:|---:|\n")
  multisession <- future::tweak(future::multisession, workers = 2L)
  fit_under <- function(x, plan, bound) {
    old <- options(velmora.parallel_fit_values = bound)
    on.exit(options(old))
    future::plan(plan)
    set.seed(1)
    t <- system.time(fit <- velmora(x, n_models = 4L))[["elapsed"]]
    list(time = t, members = fit$components[[1L]]$members)
  }
  future::plan(multisession)  # start the workers before timing
  for (n in c(3000L, 6000L, 13000L, 30000L, 100000L)) {
    set.seed(n)
    z <- stats::rnorm(n)
    x <- z + matrix(stats::rnorm(n * 5L, sd = 0.7), n, 5L)
    times <- matrix(NA_real_, 2, 3)
    for (r in 1:2) {
      runs <- list(fit_under(x, future::sequential, NULL),
                   fit_under(x, multisession, NULL),
                   fit_under(x, multisession, 0))
      same <- vapply(runs[-1], function(u) identical(u$members, runs[[1]]$members), logical(1))
      if (!all(same)) stop("fits differ under the plan at n = ", n)
      times[r, ] <- vapply(runs, function(u) u$time, numeric(1))
    }
    med <- apply(times, 2, stats::median)
    cat(sprintf("| %d x 5 | %.2f | %.2f | %.2f |\n", n, med[1], med[2], med[3]))
  }
  future::plan(future::sequential)
}
bench_end()

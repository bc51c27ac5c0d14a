# Held-out accuracy and time of velmora next to four other density
# estimators, on real data sets shipped with R or its packages and on
# simulated data sets whose density is known.
#
# Every method fits the training part of a data set and is scored by the mean
# log density of its held-out part (a quarter of the rows, the same split for
# every method). Each fit runs in its own Rscript child with a time cap. The
# results are cached in bench/accuracy-results.csv, so one method can be run
# again on its own (for instance velmora after a change to the package); the
# table and the plot are always rebuilt from the whole cache.
#
# Run from the package root, velmora installed in a library on R_LIBS, after
# `bash bench/setup-peers.sh` (installs the peers into bench/lib):
#   Rscript bench/accuracy.R                 # every method, then the report
#   Rscript bench/accuracy.R velmora         # velmora (four ways) only, then the report
#   Rscript bench/accuracy.R velmora_none    # one of the four: velmora (defaults),
#                                            # velmora_base, velmora_mixture, velmora_none
#   Rscript bench/accuracy.R ks mclust       # some methods
#   Rscript bench/accuracy.R report          # table and plot from the cache
#   Rscript bench/accuracy.R velmora --data=faithful,mix2d
#   Rscript bench/accuracy.R velmora --as="(old)"   # kept beside later runs
# Environment: VELMORA_BENCH_LIB (peers' library, default bench/lib),
# VELMORA_BENCH_TIMEOUT (seconds per child, default 300), VELMORA_BENCH_OUT
# (folder for a run that must leave the recorded results alone).

# velmora runs four ways, so that the table shows what each part adds: its
# defaults (base = "auto"), the Gaussian-mixture base alone (no tree: the
# mixture's own density), the mixture base with the trees correcting it on
# the cube, and the trees alone on the variables' own axes. "velmora" on the
# command line means all four.
velmora_variants <- list(
  velmora = list(),
  velmora_base = list(base = "mixture", n_trees_marginal = 0L, n_trees_joint = 0L),
  velmora_mixture = list(base = "mixture"),
  velmora_none = list(base = "none")
)
peers <- c("ks", "mclust", "kdevine", "detpack")
methods_all <- c(names(velmora_variants), peers)
method_labels <- c(
  velmora = "velmora", velmora_base = "velmora, mixture alone",
  velmora_mixture = "velmora, mixture + trees", velmora_none = "velmora, none",
  ks = "ks::kde", mclust = "densityMclust",
  kdevine = "kdevine", detpack = "detpack"
)
n_velmora_seeds <- 3L

# ---- data sets ---------------------------------------------------------------

# Real data sets spread over their recording cells (and, for velmora with
# discrete columns, as recorded), and simulated ones whose density is known:
# bench_data("accuracy") in bench/data.R.
source(file.path("bench", "common.R"), local = TRUE)
source(file.path("bench", "data.R"), local = TRUE)

# Under VELMORA_BENCH_OUT the cache and the plot go there and the README
# table is left alone.
cache_file <- bench_kept_file("accuracy-results.csv")
plot_file <- bench_kept_file("accuracy.png")
readme_file <- if (nzchar(Sys.getenv("VELMORA_BENCH_OUT"))) "" else file.path("bench", "README.md")

# ---- methods (run inside a child) --------------------------------------------

# Each returns the held-out log densities (a matrix, one column per repeat).
fit_velmora <- function(task) {
  has_discrete <- "discrete" %in% names(formals(velmora::velmora))
  use_discrete <- isTRUE(task$discrete_mode)
  if (use_discrete && !has_discrete) stop("this velmora has no discrete columns")
  train <- task$train
  test <- task$test
  if (use_discrete) {
    # Integer columns of a data frame are discrete.
    train <- as.data.frame(train)
    test <- as.data.frame(test)
    for (j in which(task$discrete)) {
      train[[j]] <- as.integer(round(train[[j]]))
      test[[j]] <- as.integer(round(test[[j]]))
    }
  }
  args <- velmora_variants[[task$method]]
  chosen <- character(n_velmora_seeds)
  out <- vapply(seq_len(n_velmora_seeds), function(seed) {
    set.seed(seed)
    fit <- do.call(velmora::velmora, c(list(train), args))
    chosen[seed] <<- if (is.null(fit$base_choice$chosen)) "" else fit$base_choice$chosen
    stats::predict(fit, test)
  }, numeric(nrow(task$test)))
  # The base "auto" chose under each seed, reported beside the score.
  attr(out, "detail") <- if (any(nzchar(chosen))) paste(chosen, collapse = ",") else ""
  out
}
for (variant in names(velmora_variants)[-1L]) assign(paste0("fit_", variant), fit_velmora)

fit_ks <- function(task) {
  train <- task$train
  d <- ncol(train)
  if (d > 6L) stop("ks::kde handles at most 6 variables")
  # Plug-in selection on a few thousand rows above two variables takes many
  # minutes: select on 500 rows and rescale by the n^(-2 / (d + 4)) rate of
  # the optimal bandwidth matrix.
  if (d > 2L && nrow(train) > 500L) {
    set.seed(2L)
    h <- ks::Hpi(train[sample(nrow(train), 500L), ])
    h <- h * (500 / nrow(train))^(2 / (d + 4))
  } else {
    h <- ks::Hpi(train)
  }
  # Evaluated exactly, as a sum of kernels at each held-out point. The binned
  # estimate (ks's default up to four variables) is read off a grid of 31^3
  # or 15^4 points whose spacing is one to three bandwidths in three and four
  # variables: interpolated between grid points it is no density (on GvHD.pos
  # and iris it integrates to about 2) and overstates the held-out score by
  # 0.3 to 1.2 nats. In two variables its grid of 151^2 agrees with the exact
  # sum to 0.005.
  est <- ks::kde(train, H = h, eval.points = task$test, binned = FALSE)
  cbind(log(est$estimate))
}

fit_mclust <- function(task) {
  fit <- mclust::densityMclust(task$train, verbose = FALSE, plot = FALSE)
  cbind(log(stats::predict(fit, task$test)))
}

fit_kdevine <- function(task) {
  fit <- kdevine::kdevine(task$train)
  cbind(log(kdevine::dkdevine(task$test, fit)))
}

fit_detpack <- function(task) {
  det <- detpack::det.construct(t(task$train), progress = FALSE)
  cbind(log(detpack::det.query(det, t(task$test))))
}

# The package behind a method.
method_package <- function(method) if (startsWith(method, "velmora")) "velmora" else method

run_child <- function(task_file, out_file) {
  task <- readRDS(task_file)
  fun <- get(paste0("fit_", task$method))
  # Loading a package is not part of fitting: every method's namespace (and
  # those it imports, mclust for velmora) is loaded before the clock starts.
  suppressPackageStartupMessages(requireNamespace(method_package(task$method)))
  t0 <- proc.time()[["elapsed"]]
  res <- tryCatch(fun(task), error = function(e) e)
  seconds <- proc.time()[["elapsed"]] - t0
  if (inherits(res, "error")) {
    out <- list(status = "error", message = conditionMessage(res))
  } else {
    detail <- attr(res, "detail")
    res <- as.matrix(res)
    per_fit <- apply(res, 2L, function(v) mean(v[is.finite(v)]))
    out <- list(
      status = "ok", message = "",
      # Mean over the points with a finite log density; the count of the
      # others is reported beside it.
      loglik = mean(per_fit),
      loglik_sd = if (ncol(res) > 1L) stats::sd(per_fit) else NA_real_,
      n_inf = sum(!is.finite(res)) / ncol(res),
      seconds = seconds / ncol(res),
      detail = if (is.null(detail)) "" else detail
    )
  }
  out$version <- format(utils::packageVersion(method_package(task$method)))
  saveRDS(out, out_file)
}

# ---- running -------------------------------------------------------------------

run_method <- function(method, name, ds, test_rows, timeout, discrete_mode = FALSE) {
  task <- list(
    method = method, name = name,
    train = (if (discrete_mode) ds$raw else ds$x)[-test_rows, , drop = FALSE],
    test = (if (discrete_mode) ds$raw else ds$x)[test_rows, , drop = FALSE],
    discrete = ds$discrete, discrete_mode = discrete_mode
  )
  task_file <- tempfile(fileext = ".rds")
  out_file <- tempfile(fileext = ".rds")
  on.exit(unlink(c(task_file, out_file)))
  saveRDS(task, task_file)
  t0 <- proc.time()[["elapsed"]]
  code <- bench_child(task_file, out_file, script = file.path("bench", "accuracy.R"),
                      timeout = timeout, result = FALSE)
  wall <- proc.time()[["elapsed"]] - t0
  out <- if (file.exists(out_file)) {
    readRDS(out_file)
  } else if (identical(code, 124L) || wall >= timeout) {
    list(status = "timeout", message = sprintf("over %d s", timeout))
  } else {
    list(status = "error", message = sprintf("child exited with %s", code))
  }
  data.frame(
    method = if (discrete_mode) "velmora, discrete" else method_labels[[method]],
    data = name, kind = ds$kind, n_train = nrow(task$train),
    n_test = nrow(task$test), d = ncol(task$train),
    loglik = if (is.null(out$loglik)) NA_real_ else out$loglik,
    loglik_sd = if (is.null(out$loglik_sd)) NA_real_ else out$loglik_sd,
    n_inf = if (is.null(out$n_inf)) NA_real_ else out$n_inf,
    seconds = if (is.null(out$seconds)) NA_real_ else out$seconds,
    status = out$status, message = gsub("[\r\n]+", " ", out$message),
    version = if (is.null(out$version)) "" else out$version,
    detail = if (is.null(out$detail)) "" else out$detail,
    bench_row_stamp(),
    stringsAsFactors = FALSE
  )
}

truth_rows <- function(data_sets) {
  rows <- lapply(names(data_sets), function(name) {
    ds <- data_sets[[name]]
    if (is.null(ds$density)) return(NULL)
    test_rows <- split_rows(nrow(ds$x))
    data.frame(
      method = "true density", data = name, kind = ds$kind,
      n_train = nrow(ds$x) - length(test_rows), n_test = length(test_rows),
      d = ncol(ds$x),
      loglik = mean(log(ds$density(ds$x[test_rows, , drop = FALSE]))),
      loglik_sd = NA_real_, n_inf = 0, seconds = NA_real_, status = "ok",
      message = "", version = "", detail = "", bench_row_stamp(),
      stringsAsFactors = FALSE
    )
  })
  do.call(rbind, rows)
}

read_cache <- function() {
  if (!file.exists(cache_file)) return(NULL)
  bench_read_csv(cache_file)
}

store <- function(cache, rows) {
  if (!is.null(cache)) {
    key <- paste(cache$method, cache$data)
    cache <- cache[!key %in% paste(rows$method, rows$data), , drop = FALSE]
    # Rows stored before the commit and load were recorded leave them empty.
    for (col in setdiff(names(rows), names(cache))) cache[[col]] <- rep(NA, nrow(cache))
    cache <- cache[names(rows)]
  }
  cache <- rbind(cache, rows)
  bench_write_csv(cache, cache_file, "accuracy")
  cache
}

# ---- report ----------------------------------------------------------------------

method_order <- c("velmora, mixture alone", "velmora, mixture + trees", "velmora, none",
                  "velmora", "velmora, discrete", "ks::kde", "densityMclust",
                  "kdevine", "detpack", "true density")
peer_labels <- c("ks::kde", "densityMclust", "kdevine", "detpack")

# Rows kept from earlier velmora runs (stored with --as=NAME) come first.
methods_in <- function(cache) {
  kept <- setdiff(grep("^velmora", unique(cache$method), value = TRUE), method_order)
  c(sort(kept), intersect(method_order, unique(cache$method)))
}

# One row per data set: the scores, then how velmora's defaults stand against
# the three targets: the best peer (without -Inf points), the true density
# per variable, and the time of densityMclust measured in the same run.
report_table <- function(cache, data_names) {
  methods <- methods_in(cache)
  cell <- function(m, dname) {
    r <- cache[cache$method == m & cache$data == dname, ]
    if (nrow(r) == 0L) return("")
    if (r$status != "ok") {
      return(if (grepl("at most 6", r$message)) "n/a (d > 6)" else r$status)
    }
    s <- sprintf("%.3f", r$loglik)
    if (!is.na(r$n_inf) && r$n_inf > 0) s <- sprintf("%s (%g -Inf)", s, r$n_inf)
    s
  }
  header <- c("data", "n x d", methods, "auto chose", "velmora - best peer",
              "(truth - velmora) / d", "velmora s", "mclust s", "velmora / mclust time")
  lines <- c(paste0("| ", paste(header, collapse = " | "), " |"),
             paste0("|", paste(rep("---", length(header)), collapse = "|"), "|"))
  for (dname in data_names) {
    sub <- cache[cache$data == dname, ]
    if (nrow(sub) == 0L) next
    ok <- sub$status == "ok"
    best_peer <- max(c(-Inf, sub$loglik[ok & sub$n_inf %in% 0 & sub$method %in% peer_labels]))
    v <- sub[ok & sub$method == "velmora", ]
    mc <- sub[ok & sub$method == "densityMclust", ]
    truth <- sub[sub$method == "true density", ]
    gap <- if (nrow(v) && is.finite(best_peer)) {
      sprintf("%+.3f%s", v$loglik - best_peer, if (v$n_inf > 0) " *" else "")
    } else {
      ""
    }
    to_truth <- if (nrow(v) && nrow(truth)) sprintf("%.3f", (truth$loglik - v$loglik) / v$d) else ""
    chose <- if (nrow(v) && !is.na(v$detail)) table(strsplit(v$detail, ",")[[1]]) else NULL
    chose <- if (length(chose)) paste(sprintf("%s %d", names(chose), chose), collapse = ", ") else ""
    secs <- function(r) if (nrow(r)) sprintf("%.2f", r$seconds) else ""
    ratio <- if (nrow(v) && nrow(mc)) sprintf("%.2f", v$seconds / mc$seconds) else ""
    cells <- vapply(methods, cell, "", dname = dname)
    lines <- c(lines, sprintf(
      "| %s | %d x %d | %s | %s | %s | %s | %s | %s | %s |", dname,
      sub$n_train[1] + sub$n_test[1], sub$d[1], paste(cells, collapse = " | "),
      chose, gap, to_truth, secs(v), secs(mc), ratio
    ))
  }
  time_row <- vapply(methods, function(m) {
    r <- cache[cache$method == m & cache$data %in% data_names, ]
    if (m == "true density" || nrow(r) == 0L) return("")
    s <- sum(r$seconds, na.rm = TRUE)
    extra <- sum(r$status == "timeout")
    sprintf("%.1f%s", s, if (extra) sprintf(" (+%d capped)", extra) else "")
  }, "")
  lines <- c(lines, sprintf("| **total seconds** | | %s | | | | | | |",
                            paste(time_row, collapse = " | ")))
  lines
}

report_plot <- function(cache, data_names) {
  methods <- methods_in(cache)
  cols <- c(
    `velmora, mixture alone` = "#999999", `velmora, mixture + trees` = "#F0E442",
    `velmora, none` = "#8C510A", velmora = "#D55E00", `velmora, discrete` = "#E69F00", `ks::kde` = "#0072B2",
    densityMclust = "#009E73", kdevine = "#CC79A7", detpack = "#56B4E9",
    `true density` = "black"
  )[methods]
  pch <- c(`velmora, mixture alone` = 0, `velmora, mixture + trees` = 2,
           `velmora, none` = 6, velmora = 19, `velmora, discrete` = 1, `ks::kde` = 15,
           densityMclust = 17, kdevine = 18, detpack = 4,
           `true density` = 8)[methods]
  names(cols) <- names(pch) <- methods
  cols[is.na(cols)] <- "grey45"
  pch[is.na(pch)] <- 21
  # Log-likelihoods of different data sets are on different scales: show
  # each method's distance from the best method on that data set.
  ok <- cache$status == "ok"
  best <- tapply(cache$loglik[ok], cache$data[ok], max)
  ny <- length(data_names)
  grDevices::png(plot_file, width = 1600, height = 140 + 70 * ny, res = 130)
  on.exit(grDevices::dev.off())
  graphics::layout(matrix(1:3, 1L), widths = c(1.6, 1.1, 0.55))
  graphics::par(mar = c(4.5, 7, 3, 1), cex = 0.85)
  y <- rev(seq_len(ny))
  lo <- -2
  graphics::plot(NA, xlim = c(lo, 0.05), ylim = c(0.5, ny + 0.5), yaxt = "n",
                 xlab = "held-out log-likelihood minus the best (nats)", ylab = "",
                 main = "Accuracy (right is better)")
  shade <- y[seq(1L, ny, by = 2L)]
  graphics::rect(lo - 1, shade - 0.5, 1, shade + 0.5, col = "grey95", border = NA)
  graphics::axis(2, at = y, labels = data_names, las = 1)
  graphics::abline(v = 0, col = "grey60")
  off <- seq(0.35, -0.35, length.out = length(methods))
  names(off) <- methods
  for (m in methods) {
    r <- cache[cache$method == m & cache$data %in% data_names & ok, ]
    if (nrow(r) == 0L) next
    yy <- y[match(r$data, data_names)] + off[[m]]
    dx <- r$loglik - best[r$data]
    shown <- pmax(dx, lo)
    graphics::points(shown, yy, col = cols[[m]], pch = pch[[m]], cex = 1.2)
    # Some held-out points scored -Inf: the figure is over the others.
    inf <- r$n_inf > 0
    if (any(inf)) graphics::points(shown[inf], yy[inf], pch = 1, cex = 2.2, col = "grey40")
    # Below the axis range: an arrow at the edge, with the true distance.
    far <- dx < lo
    if (any(far)) {
      # Neighbouring methods alternate their label's place, so that two
      # labels in one row do not overlap.
      shift <- 0.22 * (match(m, methods) %% 2L)
      graphics::text(lo + shift, yy[far], sprintf("%.1f", dx[far]), pos = 4,
                     cex = 0.75, col = cols[[m]], offset = 0.8)
    }
  }
  graphics::par(mar = c(4.5, 1, 3, 1))
  timed <- cache[cache$data %in% data_names & !is.na(cache$seconds), ]
  tr <- range(c(0.01, timed$seconds, 300), na.rm = TRUE)
  graphics::plot(NA, xlim = tr, ylim = c(0.5, ny + 0.5), log = "x", yaxt = "n",
                 xlab = "fit + evaluation seconds (log scale)", ylab = "",
                 main = "Time (left is faster)")
  graphics::rect(tr[1] / 10, shade - 0.5, tr[2] * 10, shade + 0.5, col = "grey95",
                 border = NA)
  for (m in setdiff(methods, "true density")) {
    r <- timed[timed$method == m, ]
    if (nrow(r) == 0L) next
    graphics::points(pmax(r$seconds, tr[1]), y[match(r$data, data_names)] + off[[m]],
                     col = cols[[m]], pch = pch[[m]], cex = 1.2)
  }
  capped <- cache[cache$data %in% data_names & cache$status == "timeout", ]
  if (nrow(capped)) {
    graphics::points(rep(tr[2], nrow(capped)),
                     y[match(capped$data, data_names)] + off[capped$method],
                     col = cols[capped$method], pch = 62, cex = 1.2)
  }
  graphics::par(mar = c(0, 0, 0, 0))
  graphics::plot.new()
  graphics::legend("center", legend = c(methods, "with -Inf points"),
                   col = c(cols, "grey40"), pch = c(pch, 1), pt.cex = c(rep(1.2, length(methods)), 2.2),
                   bty = "n", cex = 1.05, y.intersp = 1.5)
  graphics::mtext("-Inf points: mean\nover the others;\nbest: best method\nor true density",
                  side = 1, line = -4, cex = 0.7)
}

update_readme <- function(lines) {
  if (!nzchar(readme_file) || !file.exists(readme_file)) return(invisible())
  text <- readLines(readme_file)
  start <- grep("<!-- accuracy table -->", text, fixed = TRUE)
  end <- grep("<!-- end accuracy table -->", text, fixed = TRUE)
  if (length(start) != 1L || length(end) != 1L || end < start) return(invisible())
  text <- c(text[seq_len(start)], "", lines, "", text[end:length(text)])
  writeLines(text, readme_file)
}

report <- function(cache, data_sets) {
  data_names <- intersect(names(data_sets), unique(cache$data))
  lines <- report_table(cache, data_names)
  writeLines(lines)
  update_readme(lines)
  report_plot(cache, data_names)
  failed <- cache[cache$status != "ok", c("method", "data", "status", "message")]
  if (nrow(failed)) {
    cat("\nNot scored:\n")
    print(failed, row.names = FALSE)
  }
}

# ---- main ------------------------------------------------------------------------

main <- function(args) {
  if (length(args) >= 3L && args[1] == "--child") {
    return(run_child(args[2], args[3]))
  }
  lib <- Sys.getenv("VELMORA_BENCH_LIB", file.path("bench", "lib"))
  if (dir.exists(lib)) {
    Sys.setenv(R_LIBS = paste(c(normalizePath(lib), Sys.getenv("R_LIBS")[nzchar(Sys.getenv("R_LIBS"))]),
                              collapse = .Platform$path.sep))
  }
  timeout <- as.integer(Sys.getenv("VELMORA_BENCH_TIMEOUT", "300"))
  as <- sub("^--as=", "", grep("^--as=", args, value = TRUE))
  only <- sub("^--data=", "", grep("^--data=", args, value = TRUE))
  only <- if (length(only)) strsplit(only, ",", fixed = TRUE)[[1]] else NULL
  args <- grep("^--", args, value = TRUE, invert = TRUE)
  args <- unlist(lapply(args, function(a) if (a == "velmora") names(velmora_variants) else a))
  methods <- if ("report" %in% args) character() else if (length(args)) unique(args) else methods_all
  bad <- setdiff(methods, methods_all)
  if (length(bad)) stop("unknown method: ", paste(bad, collapse = ", "))

  bench_begin("accuracy")
  on.exit(bench_end())
  data_sets <- bench_data("accuracy")
  cache <- read_cache()
  run_sets <- if (is.null(only)) names(data_sets) else intersect(only, names(data_sets))
  if (length(methods)) cache <- store(cache, truth_rows(data_sets[run_sets]))
  has_discrete <- "velmora" %in% methods &&
    "discrete" %in% names(formals(velmora::velmora))
  if ("velmora" %in% methods) {
    message(if (has_discrete) {
      "velmora has discrete columns: real data sets run raw with whole-number columns discrete, and spread"
    } else {
      "velmora has no discrete columns: every data set runs spread"
    })
  }
  for (name in run_sets) {
    ds <- data_sets[[name]]
    test_rows <- split_rows(nrow(ds$x))
    for (method in methods) {
      row <- run_method(method, name, ds, test_rows, timeout)
      if (method == "velmora" && has_discrete && ds$kind == "real" && any(ds$discrete)) {
        row <- rbind(row, run_method(method, name, ds, test_rows, timeout,
                                     discrete_mode = TRUE))
      }
      for (i in seq_len(nrow(row))) {
        message(sprintf("%-18s %-9s %-7s %10.4f  -Inf %-4s %8.2fs %s", row$method[i],
                        name, row$status[i], row$loglik[i], format(row$n_inf[i]),
                        row$seconds[i], row$message[i]))
      }
      # A run stored under another name stays beside later runs.
      if (length(as) && startsWith(method, "velmora")) row$method <- paste(row$method, as)
      cache <- store(cache, row)
    }
  }
  report(cache, data_sets)
}

# Sourcing the file (as bench/whiten.R does) only defines the functions.
if (sys.nframe() == 0L) main(commandArgs(trailingOnly = TRUE))

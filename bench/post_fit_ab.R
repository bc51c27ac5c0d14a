# Side-by-side speed of two builds of velmora on log-density evaluation and
# simulation, in one R process, so that both meet the same machine load.
#
#   Rscript bench/post_fit_ab.R <library A> <library B> [repetitions] [points]
#
# Each library holds an installed velmora (for instance the last release and
# a working tree). Both shared objects are loaded side by side and every
# repetition calls them in random order on the same trees and points; the
# table gives median seconds and the ratio A / B (above 1: B is faster).
# Every pair of results must be identical, so the script also shows that the
# two builds agree bit for bit on these calls.
#
# Two kinds of model per dimension: "joint-1000" is bench/post_fit.R's model
# (1,000 joint trees fitted with improvement_threshold = -Inf, so many trees
# are a lone leaf), "default" is velmora() with its defaults and base = "none"
# on 20,000 correlated rows.

source(file.path("bench", "common.R"))
args <- commandArgs(trailingOnly = TRUE)

# Child: fits one model with the velmora on R_LIBS (library B) and saves its
# trees. The data are correlated normal rows.
if (bench_is_child(args)) {
  kind <- args[[2]]
  d <- as.integer(args[[3]])
  source(file.path("bench", "internals.R"))
  set.seed(d)
  n <- if (kind == "joint-1000") 2000L else 20000L
  z <- stats::rnorm(n)
  x <- z + matrix(stats::rnorm(n * d, sd = 0.7), n, d)
  trees <- if (kind == "joint-1000") {
    vi <- velmora_internals("_velmora_do_boosting")
    .Call(vi$`_velmora_do_boosting`, stats::pnorm(x), 0.9, 0.25, 10L, 0L, 1000L, 0.1,
          10L, 32L, 0.9, -Inf, 5L, FALSE)$tree_list
  } else {
    # A fitted model is data: its first fit's trees are a field of it.
    suppressMessages(velmora::velmora(x, base = "none"))$components[[1]]$members[[1]]$trees
  }
  saveRDS(trees, args[[4]])
  quit(save = "no")
}

if (length(args) < 2) {
  stop("usage: Rscript bench/post_fit_ab.R <library A> <library B> [repetitions] [points]")
}
libs <- c(A = args[[1]], B = args[[2]])
reps <- if (length(args) >= 3) as.integer(args[[3]]) else 5L
n <- if (length(args) >= 4) as.integer(args[[4]]) else 100000L

# The routines call back into Rcpp, which must be loaded first. The velmora
# namespace itself is never loaded here: only the two shared objects.
suppressPackageStartupMessages(library(Rcpp))
dlls <- lapply(libs, function(lib) {
  path <- file.path(lib, "velmora", "libs", paste0("velmora", .Platform$dynlib.ext))
  if (!file.exists(path)) stop("no installed velmora in ", lib)
  dyn.load(path)
})
routine <- function(which, name) getNativeSymbolInfo(name, dlls[[which]])

# Fits come from library B in a child process, so that this process keeps
# only the two shared objects loaded.
fit_trees <- function(kind, d) {
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file))
  status <- bench_child(kind, d, file, result = FALSE,
                        env = paste0("R_LIBS=", libs[["B"]]))
  if (status != 0) stop("fitting the ", kind, " model failed")
  readRDS(file)
}

bench_begin("post_fit_ab")
for (k in names(libs)) {
  cat(sprintf("<!-- library %s: velmora %s -->\n", k,
              read.dcf(file.path(libs[[k]], "velmora", "DESCRIPTION"), "Version")))
}

rows <- list()
models <- list()
for (kind in c("joint-1000", "default")) {
  for (d in c(2L, 10L)) {
    models[[length(models) + 1]] <- list(kind = kind, d = d, trees = fit_trees(kind, d))
  }
}
# The same default fits without their lone leaves, which change no result:
# what is left times the pass over the points alone.
for (model in models[vapply(models, function(m) m$kind == "default", logical(1))]) {
  sizes <- vapply(model$trees, function(t) length(t$d), integer(1))
  models[[length(models) + 1]] <- list(kind = "default, lone leaves dropped", d = model$d,
                                       trees = model$trees[sizes > 1L])
}

for (model in models) {
  kind <- model$kind
  d <- model$d
  trees <- model$trees
  sizes <- vapply(trees, function(t) length(t$d), integer(1))
  support <- cbind(rep(-1, d), rep(2, d))
  set.seed(1)
  points <- matrix(stats::runif(n * d, -1, 2), n, d)
  for (op in c("evaluate", "simulate")) {
    seconds <- matrix(NA_real_, reps, 2, dimnames = list(NULL, names(libs)))
    for (r in seq_len(reps)) {
      out <- list()
      for (which in sample(names(libs))) {
        set.seed(r)
        seconds[r, which] <- system.time(
          out[[which]] <- if (op == "evaluate") {
            .Call(routine(which, "_velmora_evaluate_log_density"), trees, points, support)
          } else {
            .Call(routine(which, "_velmora_simulation"), trees, n, support)
          }
        )[["elapsed"]]
      }
      if (!identical(out$A, out$B)) stop(op, " differs between the builds (", kind, ", d = ", d, ")")
    }
    med <- apply(seconds, 2, stats::median)
    rows[[length(rows) + 1]] <- data.frame(
      model = kind, d = d, trees = length(trees),
      lone_leaves = sum(sizes == 1L), nodes_per_tree = round(mean(sizes), 1),
      operation = op, seconds_A = round(med[["A"]], 3),
      seconds_B = round(med[["B"]], 3), A_over_B = round(med[["A"]] / med[["B"]], 2)
    )
    message(sprintf("%s d = %d %s: A %.3f s, B %.3f s", kind, d, op, med[["A"]], med[["B"]]))
  }
}
table <- do.call(rbind, rows)
names(table) <- c("model", "d", "trees", "lone leaves", "nodes per tree", "operation",
                  "A s", "B s", "A / B")
cat(sprintf("%d points, median of %d repetitions; results identical in every call\n\n", n, reps))
cat(paste0("| ", paste(names(table), collapse = " | "), " |"), "\n", sep = "")
cat(paste0("|", paste(rep("---", ncol(table)), collapse = "|"), "|"), "\n", sep = "")
for (i in seq_len(nrow(table))) {
  cat(paste0("| ", paste(unlist(lapply(table[i, ], as.character)), collapse = " | "), " |"), "\n", sep = "")
}
bench_end()

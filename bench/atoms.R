# Atoms anywhere, caps, floors and codes: the build before them against the
# build with them, side by side in one run, each fit in a child process
# under its own library.
#
#   rule      the atom rule on columns with ties from rounding and no atom
#             (false positives) and with one (found), before and after
#             (through velmora_columns(), one column at a time);
#   atoms     held-out log densities of three columns with an atom: 4% at 0
#             in a normal column (1,000 rows), a returns-like column (t
#             returns rounded to 1e-6 with 5% exact zeros) and a normal
#             column with a 4% atom at 0.7; the largest held-out value, the
#             mean at the atom, the mean elsewhere, and the atom's share in 10,000
#             draws against its share in the fitted rows;
#   draws     Boston: 10,000 draws per fit, the share above the cap of age
#             (100) and medv (50), at the cap, below 0 in crim, and rad on a
#             code no row has;
#   held_out  the mean held-out log density on accuracy benchmark sets
#             (bench_data("accuracy"), the spread rows, 3/4 fitted under
#             the fit seed, the fixed quarter held out) and on Boston as
#             recorded, with the share of held-out rows at -Inf; "floor
#             all" bounds every positive column at 0 in the support,
#             passed through velmora(columns = ).
#
# Usage: Rscript bench/atoms.R <library before> <library after> [seeds]
#          [--parts=rule,atoms,draws,held_out] [--data=name,...]
#          [--variants=default,floor_all]

source(file.path("bench", "common.R"))
source(file.path("bench", "data.R"))
args <- commandArgs(trailingOnly = TRUE)

# ---- child ---------------------------------------------------------------------

returns_like <- function(n, seed) {
  set.seed(seed)
  r <- round(stats::rt(n, 4) * 0.01, 6)
  r[stats::runif(n) < 0.05] <- 0
  data.frame(r = r)
}

atom_case <- function(name, seed) {
  set.seed(seed)
  switch(name,
    zero = data.frame(r = sample(c(stats::rnorm(960, sd = 1.3), rep(0, 40)))),
    returns = returns_like(1000L, seed),
    normal = data.frame(x = sample(c(stats::rnorm(960, 5, 2), rep(0.7, 40))))
  )
}

atom_value <- c(zero = 0, returns = 0, normal = 0.7)

held_out_set <- function(name) {
  if (name == "Boston") {
    x <- MASS::Boston
  } else {
    x <- as.data.frame(bench_data("accuracy")[[name]]$x)
  }
  x
}

# Every positive numeric column floored at 0, whatever its distance from 0.
floor_all <- function(x) {
  cols <- suppressMessages(velmora::velmora_columns(x))
  for (j in seq_len(nrow(cols))) {
    v <- x[[j]]
    if (is.numeric(v) && cols$kind[j] %in% c("continuous", "recorded", "count") &&
        min(v) > 0 && is.infinite(cols$lower[j])) {
      cols$lower[j] <- 0
    }
  }
  cols
}

if (bench_is_child(args)) {
  suppressPackageStartupMessages(library(velmora))
  task <- args[[2L]]
  seed <- as.integer(args[[3L]])
  if (task == "rule") {
    # Columns with ties from rounding and no atom; then with a 4% atom.
    set.seed(seed)
    gens <- list(function(n) stats::rnorm(n), function(n) stats::rexp(n),
                 function(n) stats::rlnorm(n), function(n) stats::rt(n, 3),
                 function(n) stats::runif(n))
    false <- 0
    total <- 0
    for (n in c(100, 200, 500, 1000, 3000)) for (digits in 1:3) for (g in gens) {
      for (k in 1:8) {
        v <- round(g(n) * 10^stats::runif(1, -0.5, 1), digits)
        cols <- suppressMessages(velmora_columns(data.frame(v = v)))
        false <- false + (length(cols$atoms[[1L]]) > 0L)
        total <- total + 1
      }
    }
    found <- 0
    for (k in 1:100) {
      v <- sample(c(stats::rnorm(960, 5, 2), rep(0.7, 40)))
      if (k %% 2 == 0) v <- round(v, 3)
      cols <- suppressMessages(velmora_columns(data.frame(v = v)))
      found <- found + any(abs(cols$atoms[[1L]] - 0.7) < 1e-9)
    }
    bench_report(false / total, total, found / 100)
  } else if (task == "atoms") {
    name <- args[[4L]]
    x <- atom_case(name, seed)
    test <- seq_len(nrow(x)) %% 4L == 0L
    set.seed(seed)
    fit <- suppressMessages(velmora(x[!test, , drop = FALSE]))
    ld <- predict(fit, x[test, , drop = FALSE])
    at <- abs(x[test, 1L] - atom_value[[name]]) < 1e-12
    s <- simulate(fit, 10000L, seed = seed)
    share <- mean(abs(x[!test, 1L] - atom_value[[name]]) < 1e-12)
    bench_report(max(ld), mean(ld[at]), mean(ld[!at]), mean(ld),
                 mean(abs(s[[1L]] - atom_value[[name]]) < 1e-12), share)
  } else if (task == "draws") {
    x <- MASS::Boston
    set.seed(seed)
    fit <- suppressMessages(velmora(x))
    s <- simulate(fit, 10000L, seed = seed)
    bench_report(mean(s$age > 100), mean(s$age == 100), mean(s$medv > 50),
                 mean(s$medv == 50), mean(s$crim < 0), mean(!s$rad %in% x$rad))
  } else if (task == "held_out") {
    name <- args[[4L]]
    variant <- args[[5L]]
    x <- held_out_set(name)
    test <- split_rows(nrow(x))
    train <- x[-test, , drop = FALSE]
    set.seed(seed)
    fit <- suppressMessages(if (variant == "floor_all") {
      velmora(train, columns = floor_all(train))
    } else {
      velmora(train)
    })
    ld <- predict(fit, x[test, , drop = FALSE])
    bench_report(mean(ld[is.finite(ld)]), mean(ld == -Inf), mean(ld))
  }
  quit(save = "no")
}

# ---- parent --------------------------------------------------------------------

positional <- args[!startsWith(args, "--")]
libs <- c(before = positional[1L], after = positional[2L])
seeds <- seq_len(if (length(positional) >= 3L) as.integer(positional[3L]) else 3L)
parts <- bench_option(args, "parts", c("rule", "atoms", "draws", "held_out"))
variants <- bench_option(args, "variants", c("default", "floor_all"))
sets <- bench_option(args, "data", c("faithful", "geyser", "cats", "iris", "crabs",
                         "diabetes", "quakes", "Boston"))
bench_begin("atoms", tag = if (length(args) > 2L) {
  gsub("[^A-Za-z0-9]+", "-", paste(args[-(1:2)], collapse = "-"))
})

run <- function(lib, ...) {
  as.numeric(bench_child(..., env = paste0("R_LIBS=", lib)))
}
mean_sd <- function(v, digits = 3) {
  if (length(v) < 2L) return(format(round(mean(v), digits), nsmall = digits))
  sprintf(paste0("%.", digits, "f (%.", digits, "f)"), mean(v), stats::sd(v))
}
pct <- function(v) sprintf("%.2f%%", 100 * mean(v))

if ("rule" %in% parts) {
  cat("\n### The atom rule\n\n| build | columns without an atom given atoms | of | 4% atoms found |\n|---|---:|---:|---:|\n")
  for (b in names(libs)) {
    r <- run(libs[[b]], "rule", 1L)
    cat(sprintf("| %s | %.2f%% | %d | %.0f%% |\n", b, 100 * r[1L], r[2L], 100 * r[3L]))
  }
}

if ("atoms" %in% parts) {
  cat("\n### Held-out log densities of columns with an atom\n\n",
      "| case | build | largest | mean at the atom | mean elsewhere | atom in draws | atom in rows |\n",
      "|---|---|---:|---:|---:|---:|---:|\n", sep = "")
  for (name in c("zero", "returns", "normal")) for (b in names(libs)) {
    r <- t(vapply(seeds, function(s) run(libs[[b]], "atoms", s, name), numeric(6)))
    cat(sprintf("| %s | %s | %s | %s | %s | %s | %s |\n", name, b, mean_sd(r[, 1L], 2),
                mean_sd(r[, 2L], 2), mean_sd(r[, 3L], 2), pct(r[, 5L]), pct(r[, 6L])))
  }
}

if ("draws" %in% parts) {
  cat("\n### Boston: 10,000 draws per fit\n\n",
      "| build | age > 100 | age = 100 (data 8.5%) | medv > 50 | medv = 50 (data 3.2%) | crim < 0 | rad unseen |\n",
      "|---|---:|---:|---:|---:|---:|---:|\n", sep = "")
  for (b in names(libs)) {
    r <- t(vapply(seeds, function(s) run(libs[[b]], "draws", s), numeric(6)))
    cat(sprintf("| %s | %s |\n", b, paste(apply(r, 2L, pct), collapse = " | ")))
  }
}

if ("held_out" %in% parts) {
  cat("\n### Held-out mean log density\n\n",
      "| data | before | after | after - before (paired) | rows at -Inf after | floor all | rows at -Inf, floor all |\n",
      "|---|---:|---:|---:|---:|---:|---:|\n", sep = "")
  for (name in sets) {
    r <- lapply(c(before = "before", after = "after"), function(b) {
      t(vapply(seeds, function(s) {
        run(libs[[b]], "held_out", s, name, "default")
      }, numeric(3)))
    })
    r$all <- if ("floor_all" %in% variants) t(vapply(seeds, function(s) {
      run(libs[["after"]], "held_out", s, name, "floor_all")
    }, numeric(3))) else matrix(NA_real_, 1L, 3L)
    cat(sprintf("| %s | %s | %s | %s | %s | %s | %s |\n", name,
                mean_sd(r$before[, 3L]), mean_sd(r$after[, 3L]),
                mean_sd(r$after[, 3L] - r$before[, 3L]), pct(r$after[, 2L]),
                mean_sd(r$all[, 3L]), pct(r$all[, 2L])))
  }
}

bench_end()

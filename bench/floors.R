# A floor at 0 for positive columns: the build before it against the build
# with it, side by side in one run, each fit in a child process under its
# own library.
#
# Per data set and build: the share of 20,000 draws of a default fit (seed
# 1) below 0 in each column whose values are all positive, the time of the
# fit and of those draws, and, for birthwt (low and race as factors), the
# smallest bwt of 2,000 draws given low = 1.
#
# Usage: Rscript bench/floors.R <library before> <library after>
#          [--data=cars,trees,airquality,iris,Boston,mtcars,birthwt]

source(file.path("bench", "common.R"))
args <- commandArgs(trailingOnly = TRUE)

floor_set <- function(name) {
  switch(name,
    airquality = stats::na.omit(datasets::airquality),
    Boston = MASS::Boston,
    birthwt = transform(MASS::birthwt, low = factor(low), race = factor(race)),
    get(name, envir = asNamespace("datasets"))
  )
}

positive_columns <- function(x) {
  names(x)[vapply(x, function(v) is.numeric(v) && min(v) > 0, logical(1))]
}

if (bench_is_child(args)) {
  suppressPackageStartupMessages(library(velmora))
  name <- args[[2L]]
  x <- floor_set(name)
  set.seed(1)
  fit_time <- system.time(fit <- suppressMessages(velmora(x)))[["elapsed"]]
  sim_time <- system.time(s <- simulate(fit, 20000, seed = 1))[["elapsed"]]
  below <- vapply(positive_columns(x), function(v) mean(s[[v]] < 0), numeric(1))
  given <- NA_real_
  if (name == "birthwt") {
    g <- simulate(fit, 2000, seed = 1,
                  given = data.frame(low = factor("1", levels = c("0", "1"))))
    given <- min(g$bwt)
  }
  bench_report(fit_time, sim_time, given, paste(sprintf("%s=%.3f%%", names(below),
                                                        100 * below), collapse = ","))
  quit(save = "no")
}

positional <- args[!startsWith(args, "--")]
libs <- c(before = positional[1L], after = positional[2L])
sets <- bench_option(args, "data", c("cars", "trees", "airquality", "iris", "Boston",
                         "mtcars", "birthwt"))
bench_begin("floors")
cat("\n| data | build | fit s | 20,000 draws s | smallest bwt given low = 1 | draws below 0 |\n",
    "|---|---|---:|---:|---:|---|\n", sep = "")
for (name in sets) {
  for (b in names(libs)) {
    r <- bench_child(name, env = paste0("R_LIBS=", libs[[b]]))
    cat(sprintf("| %s | %s | %.1f | %.2f | %s | %s |\n", name, b, as.numeric(r[1L]),
                as.numeric(r[2L]), r[3L], gsub(",", ", ", r[4L])))
  }
}
bench_end()

# Filling the holes of a table: how close imputed cells come to the values
# taken out, and how often the spread of the draws covers them, for mice,
# missForest, a column mean/mode baseline and velmora's impute().
#
# Tables: the complete rows of five tables shipped with R and MASS, chosen
# for their mix of kinds (measurements, whole-number measurements, counts,
# two- and three-level factors) and of sizes (32 to 200 rows):
#   airquality  111 x 5  Ozone, Solar.R, Temp (whole numbers), Wind; Month
#                        as a factor (Day, a calendar position, left out)
#   iris        150 x 5  four measurements; Species
#   birthwt     189 x 9  age, lwt, bwt (whole numbers), ptl and ftv (counts);
#                        race (3 levels), smoke, ht, ui as factors (low,
#                        which is bwt < 2500, left out)
#   crabs       200 x 7  five strongly correlated measurements; sp, sex
#                        (index, a row number within each group, left out)
#   mtcars       32 x 11 seven measurements, carb as a count; cyl, gear
#                        (3 levels), vs, am as factors
#
# Masks, each from its own fixed seed, `reps` masks of every kind per table:
#   MCAR 10%, 20%, 40%  that share of all cells, drawn uniformly; a row
#                       left with no observed cell gives one hole back and
#                       the hole goes to a row with two observed cells or
#                       more, so that every row keeps an observed cell;
#   MAR 30%             one numeric and one factor column lose each cell
#                       with a probability logistic in the rank of a third,
#                       always observed column (from about 1% at its
#                       lowest to 84% at its highest), 30% of each column
#                       on average.
#
# Methods:
#   baseline    the mean of the observed cells of a numeric column, the
#               most frequent level of a factor;
#   mice        mice's defaults (predictive mean matching for numbers,
#               logistic or polytomous regression for factors, maxit 5),
#               m = 19, printFlag = FALSE;
#   missForest  its defaults (ranger forests of 100 trees), one thread,
#               one completed table;
#   velmora     velmora() on the table with holes, then
#               impute(fit, table with holes, m = 19, seed = s): a list of
#               19 completed data frames, observed cells unchanged, column
#               types and levels kept (checked here); "not yet available"
#               while the installed velmora has no impute().
#
# Metrics over the cells taken out, per table, mask and method:
#   error     the mean of the first 5 imputations of each numeric cell (the
#             m = 5 a user would ask for); the RMSE over a column's holes
#             divided by the column's standard deviation on the complete
#             table, averaged over the numeric columns with holes;
#   wrong     the most frequent level among the first 5 imputations of each
#             factor cell (ties to the first level); the share of factor
#             holes where it is not the value taken out;
#   coverage  the range from the smallest to the largest of 19 draws of a
#             numeric cell. When the value taken out and the draws are
#             exchangeable (draws from the right conditional), it falls
#             inside with probability 18/20 = 90% exactly; a wider spread
#             covers more, a narrower one less. With ties (whole numbers,
#             draws of observed values) the closed range covers a little
#             more. Not available for one completed table (missForest,
#             baseline).
#   seconds   processor time of one imputation (velmora: fit and impute),
#             the mean over the masks of a table. Processor rather than
#             elapsed time, since the machine is shared and every method
#             runs on one thread here.
# Figures are means over the `reps` masks of a kind.
#
# missForest comes from bench/lib (bash bench/setup-peers.sh missForest);
# mice is Debian's r-cran-mice. From the package root:
#   R_LIBS=bench/lib:<library with velmora> Rscript bench/impute.R [--data=iris,crabs] [--reps=3]

source(file.path("bench", "common.R"))

need <- c("velmora", "mice", "missForest")
have <- vapply(need, requireNamespace, logical(1), quietly = TRUE)
if (!all(have)) {
  stop("bench/impute.R needs ", paste(need[!have], collapse = ", "),
       " on R_LIBS (missForest: bash bench/setup-peers.sh missForest, then ",
       "R_LIBS=bench/lib:<library with velmora>)", call. = FALSE)
}

args <- commandArgs(trailingOnly = TRUE)
arg_value <- function(name, default) {
  v <- sub(paste0("^--", name, "="), "", grep(paste0("^--", name, "="), args, value = TRUE))
  if (length(v)) v[[1L]] else default
}
reps <- as.integer(arg_value("reps", "3"))
m_point <- 5L
m_draws <- 19L

# ---- tables --------------------------------------------------------------------

impute_tables <- function() {
  aq <- datasets::airquality
  aq <- aq[stats::complete.cases(aq), c("Ozone", "Solar.R", "Wind", "Temp", "Month")]
  aq$Month <- factor(month.abb[aq$Month], levels = month.abb[5:9])

  bw <- MASS::birthwt[, c("age", "lwt", "race", "smoke", "ptl", "ht", "ui", "ftv", "bwt")]
  bw$race <- factor(bw$race, levels = 1:3, labels = c("white", "black", "other"))
  for (v in c("smoke", "ht", "ui")) {
    bw[[v]] <- factor(bw[[v]], levels = 0:1, labels = c("no", "yes"))
  }

  mt <- datasets::mtcars
  mt$cyl <- factor(mt$cyl)
  mt$vs <- factor(mt$vs, levels = 0:1, labels = c("V", "straight"))
  mt$am <- factor(mt$am, levels = 0:1, labels = c("automatic", "manual"))
  mt$gear <- factor(mt$gear)
  mt$carb <- as.integer(mt$carb)

  tabs <- list(
    airquality = list(x = aq, driver = "Temp", targets = c("Ozone", "Month")),
    iris = list(x = datasets::iris, driver = "Sepal.Length",
                targets = c("Petal.Length", "Species")),
    birthwt = list(x = bw, driver = "lwt", targets = c("bwt", "race")),
    crabs = list(x = MASS::crabs[, c("sp", "sex", "FL", "RW", "CL", "CW", "BD")],
                 driver = "FL", targets = c("CW", "sex")),
    mtcars = list(x = mt, driver = "wt", targets = c("mpg", "am"))
  )
  lapply(tabs, function(t) {
    rownames(t$x) <- NULL
    t
  })
}

# ---- masks ---------------------------------------------------------------------

# TRUE where a cell is taken out.
mcar_mask <- function(x, share) {
  n <- nrow(x)
  d <- ncol(x)
  holes <- round(share * n * d)
  if (holes > n * (d - 1L)) stop("cannot take out ", holes, " cells and keep a cell of every row")
  miss <- matrix(FALSE, n, d)
  miss[sample.int(n * d, holes)] <- TRUE
  repeat {
    empty <- which(rowSums(miss) == d)
    if (!length(empty)) break
    miss[empty[[1L]], sample.int(d, 1L)] <- FALSE
    spare <- which(!miss & (d - rowSums(miss))[row(miss)] >= 2L)
    miss[spare[sample.int(length(spare), 1L)]] <- TRUE
  }
  miss
}

mar_mask <- function(x, driver, targets, share, slope = 6) {
  r <- (rank(x[[driver]], ties.method = "random") - 0.5) / nrow(x)
  shift <- stats::uniroot(function(a) mean(stats::plogis(a + slope * (r - 0.5))) - share,
                          c(-20, 20))$root
  p <- stats::plogis(shift + slope * (r - 0.5))
  miss <- matrix(FALSE, nrow(x), ncol(x))
  for (v in targets) miss[, match(v, names(x))] <- stats::runif(nrow(x)) < p
  miss
}

masks <- data.frame(
  mask = c("MCAR 10%", "MCAR 20%", "MCAR 40%", "MAR 30%"),
  kind = c("mcar", "mcar", "mcar", "mar"),
  share = c(0.1, 0.2, 0.4, 0.3)
)

make_mask <- function(tab, k, seed) {
  set.seed(seed)
  miss <- if (masks$kind[[k]] == "mcar") {
    mcar_mask(tab$x, masks$share[[k]])
  } else {
    mar_mask(tab$x, tab$driver, tab$targets, masks$share[[k]])
  }
  colnames(miss) <- names(tab$x)
  if (any(colSums(!miss) < 2L)) stop("a mask left a column with fewer than two observed cells")
  miss
}

with_holes <- function(x, miss) {
  for (j in seq_along(x)) x[[j]][miss[, j]] <- NA
  x
}

# ---- methods -------------------------------------------------------------------
# Each takes the table with holes and a seed and returns a list of completed
# data frames.

velmora_impute <- function() {
  ns <- asNamespace("velmora")
  if (exists("impute", envir = ns, inherits = FALSE)) get("impute", envir = ns) else NULL
}

methods <- list(
  baseline = function(xh, seed) {
    for (v in names(xh)) {
      holes <- is.na(xh[[v]])
      if (!any(holes)) next
      if (is.factor(xh[[v]])) {
        counts <- table(xh[[v]])
        xh[[v]][holes] <- names(counts)[which.max(counts)]
      } else {
        xh[[v]] <- as.double(xh[[v]])
        xh[[v]][holes] <- mean(xh[[v]], na.rm = TRUE)
      }
    }
    list(xh)
  },
  mice = function(xh, seed) {
    imp <- suppressWarnings(mice::mice(xh, m = m_draws, printFlag = FALSE, seed = seed))
    lapply(seq_len(m_draws), function(i) mice::complete(imp, i))
  },
  missForest = function(xh, seed) {
    set.seed(seed)
    list(suppressWarnings(missForest::missForest(xh, num.threads = 1L))$ximp)
  },
  velmora = function(xh, seed) {
    set.seed(seed)
    fit <- velmora::velmora(xh)
    velmora_impute()(fit, xh, m = m_draws, seed = seed)
  }
)

# Stops unless `imps` holds completed copies of `xh` whose observed cells
# are those of `xh`; with `strict`, also of the same column classes and
# levels (what impute() promises; the peers may turn whole numbers into
# doubles).
check_completed <- function(imps, xh, method, strict) {
  fail <- function(...) stop(method, ": ", ..., call. = FALSE)
  if (!is.list(imps) || is.data.frame(imps) || !length(imps)) {
    fail("returned no list of completed data frames")
  }
  for (i in seq_along(imps)) {
    d <- imps[[i]]
    if (!is.data.frame(d) || !identical(dim(d), dim(xh)) || !identical(names(d), names(xh))) {
      fail("completed table ", i, " is not a data frame of the same rows and columns")
    }
    for (v in names(xh)) {
      if (anyNA(d[[v]])) fail("completed table ", i, " has holes left in ", v)
      if (strict && (!identical(class(d[[v]]), class(xh[[v]])) ||
                     !identical(levels(d[[v]]), levels(xh[[v]])))) {
        fail("completed table ", i, " changed the class or levels of ", v)
      }
      seen <- !is.na(xh[[v]])
      same <- if (is.factor(xh[[v]])) {
        identical(as.character(d[[v]][seen]), as.character(xh[[v]][seen]))
      } else {
        identical(as.double(d[[v]][seen]), as.double(xh[[v]][seen]))
      }
      if (!same) fail("completed table ", i, " changed observed cells of ", v)
    }
  }
  invisible(imps)
}

# ---- metrics -------------------------------------------------------------------

score <- function(imps, x, miss) {
  point <- imps[seq_len(min(m_point, length(imps)))]
  draws <- if (length(imps) >= m_draws) imps[seq_len(m_draws)] else NULL
  cells <- function(set, v, rows, as) {
    matrix(vapply(set, function(d) as(d[[v]][rows]), as(x[[v]][rows])), length(rows))
  }
  err <- numeric()
  wrong <- 0
  n_fac <- 0
  covered <- 0
  n_cov <- 0
  for (v in names(x)) {
    rows <- which(miss[, v])
    if (!length(rows)) next
    if (is.factor(x[[v]])) {
      z <- cells(point, v, rows, as.character)
      mode <- apply(z, 1L, function(r) {
        counts <- table(factor(r, levels = levels(x[[v]])))
        names(counts)[which.max(counts)]
      })
      wrong <- wrong + sum(mode != as.character(x[[v]][rows]))
      n_fac <- n_fac + length(rows)
    } else {
      truth <- as.double(x[[v]][rows])
      est <- rowMeans(cells(point, v, rows, as.double))
      err[[v]] <- sqrt(mean((est - truth)^2)) / stats::sd(x[[v]])
      if (!is.null(draws)) {
        z <- cells(draws, v, rows, as.double)
        covered <- covered + sum(truth >= apply(z, 1L, min) & truth <= apply(z, 1L, max))
        n_cov <- n_cov + length(rows)
      }
    }
  }
  c(error = if (length(err)) mean(err) else NA_real_,
    wrong = if (n_fac) wrong / n_fac else NA_real_,
    coverage = if (n_cov) covered / n_cov else NA_real_)
}

# ---- the run -------------------------------------------------------------------

tables <- impute_tables()
data_arg <- arg_value("data", "")
if (nzchar(data_arg)) {
  chosen <- strsplit(data_arg, ",", fixed = TRUE)[[1L]]
  unknown <- setdiff(chosen, names(tables))
  if (length(unknown)) stop("--data: no table ", paste(unknown, collapse = ", "), call. = FALSE)
  tables <- tables[chosen]
}
tag <- c(if (nzchar(data_arg)) gsub(",", "-", data_arg),
         if (reps != 3L) paste0("reps", reps))
bench_begin("impute", tag = if (length(tag)) paste(tag, collapse = "-"))

velmora_ready <- !is.null(velmora_impute())
run_methods <- if (velmora_ready) names(methods) else setdiff(names(methods), "velmora")
cat(sprintf("velmora %s: %s\n\n", format(utils::packageVersion("velmora")),
            if (velmora_ready) "impute() found" else "no impute() yet, its column is not yet available"))
cat(sprintf("mice %s, missForest %s; %d mask(s) of each kind per table\n\n",
            format(utils::packageVersion("mice")), format(utils::packageVersion("missForest")),
            reps))

cpu_seconds <- function() sum(proc.time()[c("user.self", "sys.self")])

rows <- list()
for (t in seq_along(tables)) {
  tab <- tables[[t]]
  for (k in seq_len(nrow(masks))) {
    for (r in seq_len(reps)) {
      seed <- 10000L * t + 100L * k + r
      miss <- make_mask(tab, k, seed)
      xh <- with_holes(tab$x, miss)
      for (method in run_methods) {
        started <- cpu_seconds()
        imps <- methods[[method]](xh, seed)
        seconds <- cpu_seconds() - started
        check_completed(imps, xh, method, strict = method == "velmora")
        s <- score(imps, tab$x, miss)
        rows[[length(rows) + 1L]] <- data.frame(
          table = names(tables)[[t]], mask = masks$mask[[k]], rep = r, method = method,
          holes = sum(miss), error = s[["error"]], wrong = s[["wrong"]],
          coverage = s[["coverage"]], seconds = seconds
        )
        message(sprintf("%s %s #%d %s: error %.3f wrong %.3f coverage %.3f, %.1f s",
                        names(tables)[[t]], masks$mask[[k]], r, method, s[["error"]],
                        s[["wrong"]], s[["coverage"]], seconds))
      }
    }
  }
}
res <- do.call(rbind, rows)

# ---- tables of results ---------------------------------------------------------

shown <- names(methods)
na_cell <- function(method) if (method == "velmora" && !velmora_ready) "not yet available" else ""

cat("Tables (complete rows) and the cells taken out, per mask (mean over masks):\n\n")
cat("| table | rows | numeric columns | factor columns | MAR: driver -> columns | ",
    paste(masks$mask, collapse = " | "), " |\n", sep = "")
cat("|---|---:|---|---|---|", strrep("---:|", nrow(masks)), "\n", sep = "")
for (name in names(tables)) {
  x <- tables[[name]]$x
  holes <- vapply(masks$mask, function(k) {
    mean(res$holes[res$table == name & res$mask == k & res$method == "baseline"])
  }, numeric(1))
  cat(sprintf("| %s | %d | %s | %s | %s -> %s | %s |\n", name, nrow(x),
              paste(names(x)[!vapply(x, is.factor, TRUE)], collapse = ", "),
              paste(names(x)[vapply(x, is.factor, TRUE)], collapse = ", "),
              tables[[name]]$driver, paste(tables[[name]]$targets, collapse = ", "),
              paste(sprintf("%.0f", holes), collapse = " | ")))
}

metric_table <- function(metric, title, fmt, methods_shown) {
  cat("\n", title, "\n\n", sep = "")
  cat("| table | mask | ", paste(methods_shown, collapse = " | "), " |\n", sep = "")
  cat("|---|---|", strrep("---:|", length(methods_shown)), "\n", sep = "")
  cell <- function(sub, method) {
    if (!method %in% run_methods) return(na_cell(method))
    v <- sub[[metric]][sub$method == method]
    if (all(is.na(v))) "" else sprintf(fmt, mean(v))
  }
  for (name in names(tables)) {
    for (k in masks$mask) {
      sub <- res[res$table == name & res$mask == k, ]
      if (all(is.na(sub[[metric]]))) next
      cat("| ", name, " | ", k, " | ",
          paste(vapply(methods_shown, function(mm) cell(sub, mm), ""), collapse = " | "),
          " |\n", sep = "")
    }
  }
  cat("| all | mean | ",
      paste(vapply(methods_shown, function(mm) cell(res, mm), ""), collapse = " | "),
      " |\n", sep = "")
}

metric_table("error", paste0("Error of the mean of ", m_point, " imputations on numeric holes ",
                             "(RMSE / column sd, mean over numeric columns; lower is better)"),
             "%.3f", shown)
metric_table("wrong", paste0("Factor holes where the mode of ", m_point,
                             " imputations is wrong (share; lower is better)"),
             "%.3f", shown)
res$coverage <- 100 * res$coverage
metric_table("coverage", paste0("Coverage of numeric holes by the range of ", m_draws,
                                " draws, a 90% interval (percent; 90 is right)"),
             "%.1f", c("mice", "velmora"))

cat("\nProcessor seconds per imputation (mean over the masks of a table; mice and velmora draw ",
    m_draws, " tables)\n\n", sep = "")
cat("| table | ", paste(shown, collapse = " | "), " |\n", sep = "")
cat("|---|", strrep("---:|", length(shown)), "\n", sep = "")
for (name in c(names(tables), "all")) {
  sub <- if (name == "all") res else res[res$table == name, ]
  cat("| ", name, " | ", paste(vapply(shown, function(mm) {
    if (!mm %in% run_methods) return(na_cell(mm))
    sprintf(if (name == "all") "%.1f total" else "%.2f",
            (if (name == "all") sum else mean)(sub$seconds[sub$method == mm]))
  }, ""), collapse = " | "), " |\n", sep = "")
}

if (velmora_ready) {
  by_case <- split(res, paste(res$table, res$mask))
  beat <- vapply(by_case, function(s) {
    ve <- mean(s$error[s$method == "velmora"])
    me <- mean(s$error[s$method == "mice"])
    is.na(ve) || is.na(me) || ve <= me
  }, logical(1))
  cov <- mean(res$coverage[res$method == "velmora"], na.rm = TRUE)
  cat(sprintf(paste0("\nvelmora's error at most mice's in %d of %d cases (table x mask)%s; ",
                     "its mean coverage %.1f%% (goal: within 5 points of 90%%)\n"),
              sum(beat), length(beat),
              if (all(beat)) "" else paste0(", not in: ", paste(names(beat)[!beat], collapse = "; ")),
              cov))
}
bench_end()

# Size and write/read times of a model file against saveRDS()/readRDS(),
# for a model of about 1,000 trees, side by side in one run.
#
#   Rscript bench/model_file.R [repeats]
#
# Uses the installed velmora (set R_LIBS to pick a library). The model is
# fitted to 2,000 rows of 4 columns with improvement_threshold = -Inf, so
# that no attempt is discarded and the budgets fix 1,000 trees. Compared:
#   rds          saveRDS() with its default gzip compression, readRDS()
#   rds + check  readRDS() and the model check every method runs first
#   json base64  velmora_save() / velmora_load(): doubles and integers as
#                base64 of their bytes (the file format)
#   json text    the same layout with doubles and integers as JSON numbers
#                of 17 significant digits (NA, NaN, Inf as strings), read
#                back with the same check; written here for the comparison
#   keep_data    velmora_save(keep_data = TRUE), which keeps the training
#                rows (the other files hold none)
# Times are medians over `repeats` (default 5) runs, taken in turn.

library(velmora)
args <- commandArgs(trailingOnly = TRUE)
repeats <- if (length(args) >= 1L) as.integer(args[[1L]]) else 5L

set.seed(1)
n <- 2000L
x <- data.frame(a = rnorm(n), b = rexp(n), c = rnorm(n), d = runif(n))
x$c <- x$c + x$a
fit <- velmora(x, base = "none", recorded = FALSE, n_trees_marginal = 50L,
               n_trees_joint = 800L, improvement_threshold = -Inf)
n_trees <- sum(lengths(lapply(fit$components[[1L]]$members, `[[`, "trees")))

# ---- the text variant -----------------------------------------------------------

number_text <- function(v) {
  out <- sprintf("%.17g", v)
  out[is.na(v)] <- "\"NA\""
  out[is.nan(v)] <- "\"NaN\""
  out[v %in% Inf] <- "\"Inf\""
  out[v %in% -Inf] <- "\"-Inf\""
  paste0("[", paste(out, collapse = ","), "]")
}

encode_text <- function(x) {
  q <- function(s) as.character(jsonlite::toJSON(s, na = "null"))
  type <- typeof(x)
  body <- switch(type,
    "NULL" = return("{\"type\":\"null\"}"),
    logical = , character = paste0("\"values\":", q(as.vector(x))),
    integer = , double = paste0("\"values\":", number_text(as.vector(x))),
    list = if (is_records(x)) {
      keys <- names(x[[1L]])
      fields <- vapply(seq_along(keys), function(j) {
        encode_text(unlist(lapply(x, .subset2, j), use.names = FALSE))
      }, "")
      lens <- vapply(seq_along(keys), function(j) lengths(lapply(x, .subset2, j)),
                     integer(length(x)))
      paste0("\"records\":{\"names\":", q(keys), ",\"lengths\":",
             encode_text(lens), ",\"fields\":[", paste(fields, collapse = ","), "]}")
    } else {
      paste0("\"values\":[", paste(vapply(unname(unclass(x)), encode_text, ""),
                                   collapse = ","), "]")
    }
  )
  extra <- c(
    if (!is.null(names(x))) paste0("\"names\":", q(names(x))),
    if (!is.null(dim(x))) paste0("\"dim\":", q(dim(x))),
    if (!is.null(dimnames(x))) paste0("\"dimnames\":", encode_text(dimnames(x)))
  )
  paste0("{\"type\":\"", type, "\",", paste(c(body, extra), collapse = ","), "}")
}

# The shape the file writes column by column (as_records() in the package).
is_records <- function(x) {
  if (length(x) < 2L || !is.null(attributes(x)) || !is.list(x[[1L]])) {
    return(FALSE)
  }
  a <- attributes(x[[1L]])
  all(vapply(x, function(r) is.list(r) && identical(attributes(r), a), NA)) &&
    all(vapply(seq_along(a$names), function(j) {
      types <- vapply(x, function(r) typeof(r[[j]]), "")
      types[1L] %in% c("logical", "integer", "double", "character") &&
        all(types == types[1L])
    }, NA))
}

decode_text <- function(node) {
  type <- node$type
  number <- function(v) {
    vapply(v, function(e) {
      if (is.null(e)) NA_real_ else if (is.character(e)) suppressWarnings(as.numeric(e)) else e
    }, numeric(1))
  }
  x <- switch(type,
    null = return(NULL),
    logical = vapply(node$values, function(e) if (is.null(e)) NA else e, NA),
    character = vapply(node$values, function(e) if (is.null(e)) NA_character_ else e, ""),
    integer = as.integer(number(node$values)),
    double = number(node$values),
    list = if (is.null(node$records)) {
      lapply(node$values, decode_text)
    } else {
      r <- node$records
      lens <- decode_text(r$lengths)
      cols <- lapply(seq_along(r$fields), function(j) {
        v <- decode_text(r$fields[[j]])
        unname(split(v, factor(rep.int(seq_len(nrow(lens)), lens[, j]),
                               levels = seq_len(nrow(lens)))))
      })
      keys <- unlist(r$names)
      lapply(seq_len(nrow(lens)), function(i) {
        stats::setNames(lapply(cols, .subset2, i), keys)
      })
    }
  )
  if (!is.null(node$dim)) dim(x) <- as.integer(unlist(node$dim))
  if (!is.null(node$dimnames)) dimnames(x) <- decode_text(node$dimnames)
  if (!is.null(node$names)) {
    names(x) <- vapply(node$names, function(e) if (is.null(e)) NA_character_ else e, "")
  }
  x
}

save_text <- function(model, file) {
  m <- unclass(model)
  m$sample <- NULL
  m$components[[1L]]["residuals"] <- list(NULL)
  writeLines(encode_text(m), file)
}

load_text <- function(file) {
  m <- decode_text(jsonlite::parse_json(readChar(file, file.size(file)),
                                        simplifyVector = FALSE))
  velmora:::check_model(structure(m, class = "velmora"))
}

# ---- runs -----------------------------------------------------------------------

dir <- tempfile("model-file-")
dir.create(dir)
files <- file.path(dir, c(rds = "m.rds", base64 = "m.json", text = "m-text.json",
                          keep = "m-keep.json"))
names(files) <- c("rds", "base64", "text", "keep")
writers <- list(
  rds = function() saveRDS(fit, files[["rds"]]),
  base64 = function() velmora_save(fit, files[["base64"]]),
  text = function() save_text(fit, files[["text"]]),
  keep = function() velmora_save(fit, files[["keep"]], keep_data = TRUE)
)
readers <- list(
  rds = function() readRDS(files[["rds"]]),
  rds_check = function() velmora:::check_model(readRDS(files[["rds"]])),
  base64 = function() velmora_load(files[["base64"]]),
  text = function() load_text(files[["text"]]),
  keep = function() velmora_load(files[["keep"]])
)
elapsed <- function(f) {
  gc(FALSE)
  unname(system.time(f())[["elapsed"]])
}
write_t <- matrix(NA_real_, repeats, length(writers), dimnames = list(NULL, names(writers)))
read_t <- matrix(NA_real_, repeats, length(readers), dimnames = list(NULL, names(readers)))
for (r in seq_len(repeats)) {
  for (k in names(writers)) write_t[r, k] <- elapsed(writers[[k]])
  for (k in names(readers)) read_t[r, k] <- elapsed(readers[[k]])
}
write_s <- apply(write_t, 2L, stats::median)
read_s <- apply(read_t, 2L, stats::median)
size <- file.size(files)
names(size) <- names(files)

# Exactness: the trees' doubles of each file against the model.
doubles <- function(m) unlist(lapply(m$components[[1L]]$members, function(k) {
  unlist(lapply(k$trees, function(t) c(t$l, t$theta)))
}))
want <- doubles(fit)
off <- c(
  base64 = sum(doubles(velmora_load(files[["base64"]])) != want),
  text = sum(doubles(load_text(files[["text"]])) != want)
)
text_json <- as.character(jsonlite::toJSON(want, digits = NA))
off_jsonlite <- sum(jsonlite::fromJSON(text_json) != want)

row <- function(label, size_key, write_key, read_key) {
  sprintf("| %s | %.0f | %.2f | %.3f | %.2f | %.3f | %.2f |", label,
          size[[size_key]] / 1024, size[[size_key]] / size[["rds"]],
          if (is.na(write_key)) NA else write_s[[write_key]],
          if (is.na(write_key)) NA else write_s[[write_key]] / write_s[["rds"]],
          read_s[[read_key]], read_s[[read_key]] / read_s[["rds"]])
}
cat(sprintf("Model: %d trees, %d rows of %d columns; %s; %d repeats\n\n",
            n_trees, n, ncol(x), R.version.string, repeats))
cat("| file | KiB | size / rds | write s | write / rds | read s | read / rds |\n")
cat("|---|---:|---:|---:|---:|---:|---:|\n")
cat(row("saveRDS / readRDS", "rds", "rds", "rds"), "\n")
cat(row("readRDS + check", "rds", NA, "rds_check"), "\n")
cat(row("JSON, base64 numbers (velmora_save)", "base64", "base64", "base64"), "\n")
cat(row("JSON, text numbers", "text", "text", "text"), "\n")
cat(row("JSON, base64, keep_data = TRUE", "keep", "keep", "keep"), "\n")
cat(sprintf(
  "\nTree doubles (%d) not given back: base64 %d, 17-digit text %d, jsonlite::toJSON(digits = NA) %d\n",
  length(want), off[["base64"]], off[["text"]], off_jsonlite
))
unlink(dir, recursive = TRUE)

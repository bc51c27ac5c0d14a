# The model file: a fitted model written as JSON that any language can read
# and that no reader ever runs, and read back to the identical R object.
#
# The stored model is plain data (see check_plain() in model.R), so one
# generic encoding of plain values covers it and every later layout of it:
# each value is a JSON object whose `type` is "null", "logical", "integer",
# "double", "character" or "list", with its `values` and its `names`, `dim`
# and `dimnames`. Doubles and integers are written as base64 of their
# little-endian bytes: exact whatever reads them, and faster to write and
# read than decimal text of 17 digits, which is smaller here only because
# half the entries of a tree are the sentinel -1; jsonlite's own writer
# does not give back every double (bench/model_file.R).

# The version of the file layout, apart from the model's `format_version`:
# a file of a later layout is refused rather than misread.
model_file_version <- 1L
model_file_format <- "velmora model"

#' Write a fitted model to a file, and read it back
#'
#' `velmora_save()` writes a model as a JSON document that holds numbers,
#' strings and lists only; `velmora_load()` reads it back, checks the whole
#' model once, and returns the `"velmora"` object, which predicts and
#' simulates exactly as the one saved. Reading a file runs nothing stored in
#' it, so a model file from anywhere is safe to read.
#'
#' @section Training data:
#' A fitted model keeps rows of its data for [plot()][plot.velmora],
#' [residuals()][residuals.velmora], [predict()][predict.velmora] and
#' [logLik()][logLik.velmora]: `sample`, an evenly spaced subsample of
#' up to 2,000 training rows, the `residuals` of each component, the
#' residual coordinates of every training row, and `training_rows`, every training row. By default
#' (`keep_data = FALSE`) the file holds none of them, and the call is cut to the function's name and those arguments
#' that are names or single constants (others are written `...`), since
#' data typed into the call would be kept with it. What the file holds
#' besides are summaries: the trees, the maps (each column's range and the
#' shares of its tails), the base (means and covariances of a mixture,
#' probabilities of a table), the atoms and constants of the columns. A
#' loaded model without its rows predicts, simulates, prints and summarises
#' as before; [residuals()][residuals.velmora], [predict()][predict.velmora],
#' [logLik()][logLik.velmora] and the density and residual views of
#' [plot()][plot.velmora] then take `newdata`, and
#' [update()][update.velmora] cannot rebuild the call. With
#' `keep_data = TRUE` the file holds the model as it is.
#'
#' @section The file:
#' UTF-8 JSON: one object with `format` (`"velmora model"`),
#' `file_version` (1; a file of a later version is refused), the
#' `velmora_version` that wrote it, the model's `model_format_version`,
#' `keep_data`, and `model`, the model's list. Every value in `model` is an
#' object whose `type` is `"null"`, `"logical"`, `"integer"`, `"double"`,
#' `"character"` or `"list"`. Logical and character values are in
#' `values`, a JSON array with `null` for `NA`; integers and doubles are in
#' `base64`, the base64 text of their bytes as little-endian 32-bit
#' integers (`NA` is the smallest integer) and IEEE 754 64-bit doubles
#' (`NA` is R's NaN of payload 1954), so every double comes back to the
#' bit; a list holds its elements, each such an object, in `values`. A list
#' of two or more records of one shape (lists with the same names, each
#' field a vector of one type across the records, such as the trees of a
#' fit) is written column by column instead, in `records`: the field
#' `names`, `lengths` (an integer matrix object, one row per record and one
#' column per field) and `fields`, one vector object per field holding that
#' field of every record in turn. Any value may have `names` (an array of
#' strings), `dim` (an array of whole numbers) and `dimnames` (a list
#' object).
#'
#' @section saveRDS():
#' [saveRDS()] and [readRDS()] keep working for a model, but an `.rds` file
#' is an R serialization: on R before 4.4, [readRDS()] of a crafted file
#' can run code while it is read, before velmora sees the object (a hole of
#' R itself, closed in R 4.4). Share models and read models from elsewhere
#' with `velmora_save()` and `velmora_load()`.
#'
#' @param model A fitted `"velmora"` model.
#' @param file Path of the file to write or read.
#' @param keep_data Keep the training rows (`sample`, the `residuals` of
#'   each component, `training_rows`) and the
#'   full call in the file: `TRUE` or `FALSE` (the default).
#' @return `velmora_save()`: `file`, invisibly. `velmora_load()`: the
#'   `"velmora"` model.
#' @export
#' @examples
#' fit <- velmora(faithful, n_trees_joint = 50)
#' path <- tempfile(fileext = ".json")
#' velmora_save(fit, path)
#' back <- velmora_load(path)
#' pts <- data.frame(eruptions = c(2, 4.5), waiting = c(55, 80))
#' identical(predict(back, pts), predict(fit, pts))
#' identical(simulate(back, 5, seed = 1), simulate(fit, 5, seed = 1))
#' # Without its rows the model needs the rows to check against.
#' head(residuals(back, newdata = faithful))
#' unlink(path)
velmora_save <- function(model, file, keep_data = FALSE) {
  check_file_path(file)
  check_flag(keep_data, "keep_data")
  # The check refuses a model holding anything but plain data; the walk
  # again, over all of the current form, keeps the encoder from ever meeting
  # a value it has no form for.
  model <- unclass(check_model(model, "model"))
  bad <- unplain_path(model)
  if (!is.null(bad)) {
    abort_model(
      "`model` cannot be saved: field `", format_path(bad), "` holds ",
      "something other than plain data (numbers, strings, levels and ",
      "lists of them)."
    )
  }
  if (!keep_data) {
    model <- drop_training_rows(model)
  }
  doc <- list(
    format = jsonlite::unbox(model_file_format),
    file_version = jsonlite::unbox(model_file_version),
    velmora_version = jsonlite::unbox(package_version_string()),
    model_format_version = jsonlite::unbox(format_version),
    keep_data = jsonlite::unbox(keep_data),
    model = encode_plain(model)
  )
  text <- jsonlite::toJSON(doc, na = "null", null = "null", digits = NA)
  writeBin(charToRaw(enc2utf8(as.character(text))), file)
  invisible(file)
}

#' @rdname velmora_save
#' @export
velmora_load <- function(file) {
  check_file_path(file)
  if (!file.exists(file) || dir.exists(file)) {
    abort("`file` must name an existing file; \"", file, "\" does not exist.")
  }
  # Whatever fails below is the file's fault: it reaches the caller as a
  # model error however it arose.
  withCallingHandlers(
    read_model_file(file),
    error = function(e) {
      if (!inherits(e, "velmora_error")) {
        abort_model("\"", file, "\" is not a readable velmora model file: ",
                    conditionMessage(e))
      }
    }
  )
}

read_model_file <- function(file) {
  bad <- function(...) abort_model("\"", file, "\" ", ...)
  bytes <- readBin(file, "raw", file.size(file))
  if (any(bytes == as.raw(0L))) {
    bad("is not a velmora model file: it holds binary data, not JSON text.")
  }
  text <- rawToChar(bytes)
  Encoding(text) <- "UTF-8"
  doc <- tryCatch(
    jsonlite::parse_json(text, simplifyVector = FALSE),
    error = function(e) {
      bad("is not a velmora model file: it is not JSON (",
          trimws(conditionMessage(e)), ").")
    }
  )
  if (!is.list(doc) || is.null(names(doc)) ||
      !identical(doc$format, model_file_format)) {
    bad("is not a velmora model file: it lacks `\"format\": \"",
        model_file_format, "\"`.")
  }
  version <- doc$file_version
  if (!is_json_whole(version) || version < 1) {
    bad("is damaged: `file_version` must be a whole number.")
  }
  if (version > model_file_version) {
    written <- if (is_json_string(doc$velmora_version)) {
      paste0(" (written by velmora ", doc$velmora_version, ")")
    }
    bad("has file version ", version, written, ", which this version of ",
        "velmora (", package_version_string(), ") cannot read: it reads ",
        "file version ", model_file_version, ". Update velmora.")
  }
  if (!("model" %in% names(doc))) {
    bad("is damaged: it holds no `model`.")
  }
  model <- decode_plain(doc$model, "model", bad)
  if (!is.list(model) || is.null(names(model))) {
    bad("is damaged: `model` is not a named list.")
  }
  check_model(structure(model, class = "velmora"), "file")
}

# ---- training rows -------------------------------------------------------------

# The model without the rows of its data: the stored subsample and
# residuals go, and the call keeps only what cannot be data.
drop_training_rows <- function(model) {
  model$sample <- NULL
  model <- drop_component_residuals(model)
  model$training_rows <- NULL
  model$call <- call_without_data(model$call)
  model
}

# The call as text with every argument that is not a name or a single
# constant written `...`: data typed into a call are neither. Parsing text
# runs nothing; text that does not parse (such as a call cut at 1,000
# characters) keeps only the function's name.
call_without_data <- function(text) {
  call <- tryCatch(str2lang(text), error = function(e) NULL)
  fun <- if (is.call(call)) call[[1L]]
  if (!(is.name(fun) || (is.call(fun) && identical(fun[[1L]], as.name("::"))))) {
    return(paste0(sub("\\(.*", "", text), "(...)"))
  }
  args <- as.list(call)[-1L]
  keep <- vapply(args, function(a) {
    is.name(a) || (is.atomic(a) && length(a) == 1L)
  }, logical(1))
  shown <- vapply(seq_along(args), function(i) {
    if (keep[i]) paste(deparse(args[[i]]), collapse = " ") else "..."
  }, character(1))
  tags <- names(args)
  if (!is.null(tags)) {
    shown <- ifelse(nzchar(tags), paste(tags, "=", shown), shown)
  }
  paste0(paste(deparse(fun), collapse = ""), "(",
         paste(shown, collapse = ", "), ")")
}

# ---- plain values as JSON -------------------------------------------------------

# The JSON form of a plain value (checked plain by the caller), as a list
# for jsonlite::toJSON().
encode_plain <- function(x) {
  one <- jsonlite::unbox
  type <- typeof(x)
  node <- switch(type,
    "NULL" = return(list(type = one("null"))),
    logical = ,
    character = list(type = one(type), values = as.vector(x)),
    integer = list(type = one(type),
                   base64 = one(encode_bytes(as.vector(x), 4L))),
    double = list(type = one(type),
                  base64 = one(encode_bytes(as.vector(x), 8L))),
    list = {
      records <- as_records(x)
      if (is.null(records)) {
        list(type = one(type), values = lapply(unname(unclass(x)), encode_plain))
      } else {
        return(list(type = one(type), records = records))
      }
    },
    abort_model("A value of type ", type, " cannot be written to a model file.")
  )
  if (!is.null(names(x))) node$names <- names(x)
  if (!is.null(dim(x))) node$dim <- dim(x)
  if (!is.null(dimnames(x))) node$dimnames <- encode_plain(dimnames(x))
  node
}

# base64_enc() breaks its text into lines; the file holds it on one.
# A list of records of one shape, such as the trees of a fit, column by
# column: one vector per field holding that field of every record, and the
# length of each; NULL for a list of any other form. Thousands of small
# values each cost a JSON object and their own encoding and decoding, which
# was most of the time of a file of 1,000 trees (bench/model_file.R).
as_records <- function(x) {
  n <- length(x)
  if (n < 2L || !is.null(attributes(x)) || typeof(x[[1L]]) != "list") {
    return(NULL)
  }
  keys <- names(x[[1L]])
  if (is.null(keys) || anyNA(keys) ||
      !all(vapply(x, function(r) {
        typeof(r) == "list" && identical(attributes(r), list(names = keys))
      }, logical(1)))) {
    return(NULL)
  }
  lengths <- matrix(0L, n, length(keys))
  fields <- vector("list", length(keys))
  for (j in seq_along(keys)) {
    values <- lapply(x, .subset2, j)
    type <- typeof(values[[1L]])
    if (!(type %in% c("logical", "integer", "double", "character")) ||
        !all(vapply(values, function(v) {
          typeof(v) == type && is.null(attributes(v))
        }, logical(1)))) {
      return(NULL)
    }
    lengths[, j] <- lengths(values)
    fields[[j]] <- encode_plain(unlist(values, use.names = FALSE))
  }
  list(names = keys, lengths = encode_plain(lengths), fields = fields)
}

encode_bytes <- function(x, size) {
  text <- jsonlite::base64_enc(writeBin(x, raw(), size = size, endian = "little"))
  gsub("\n", "", text, fixed = TRUE)
}

node_fields <- c("type", "values", "base64", "records", "names", "dim",
                 "dimnames")

# The R value of a JSON node read by jsonlite::parse_json() (objects as
# named lists, arrays as unnamed lists), refusing any node of another shape
# with `bad()`, which names the file, and `path`, the place of the node.
decode_plain <- function(node, path, bad) {
  damaged <- function(...) bad("is damaged: `", path, "` ", ...)
  if (!is.list(node) || is.null(names(node)) ||
      !all(names(node) %in% node_fields) || !is_json_string(node$type)) {
    damaged("must be an object with a `type`.")
  }
  type <- node$type
  x <- switch(type,
    null = {
      if (length(node) != 1L) damaged("is null and can have nothing but its type.")
      return(NULL)
    },
    logical = json_scalars(node$values, is.logical, logical(1), NA, damaged,
                           "an array of true, false and null"),
    character = {
      x <- json_scalars(node$values, is.character, character(1), NA_character_,
                        damaged, "an array of strings and null")
      Encoding(x) <- "UTF-8"
      x
    },
    integer = decode_bytes(node$base64, "integer", 4L, damaged),
    double = decode_bytes(node$base64, "double", 8L, damaged),
    list = if (!is.null(node$records)) {
      decode_records(node$records, path, bad, damaged)
    } else {
      values <- node$values
      if (!is.list(values) || !is.null(names(values))) {
        damaged("must hold its elements in an array `values`.")
      }
      # Errors name an element by its name where it has one.
      keys <- if (is.list(node$names)) node$names
      lapply(seq_along(values), function(i) {
        key <- if (i <= length(keys)) keys[[i]]
        at <- if (is_json_string(key) && nzchar(key)) {
          paste0("$", key)
        } else {
          paste0("[[", i, "]]")
        }
        decode_plain(values[[i]], paste0(path, at), bad)
      })
    },
    damaged("has an unknown type \"", type, "\".")
  )
  n <- length(x)
  if (!is.null(node$dim)) {
    dim <- json_scalars(node$dim, is_json_whole, numeric(1), NA_real_, damaged,
                        "`dim`: an array of whole numbers")
    if (length(dim) == 0L || anyNA(dim) || any(dim < 0) || prod(dim) != n) {
      damaged("has a `dim` that does not hold its ", n, " values.")
    }
    dim(x) <- as.integer(dim)
  }
  if (!is.null(node$dimnames)) {
    dn <- decode_plain(node$dimnames, paste0(path, " (dimnames)"), bad)
    ok <- !is.null(dim(x)) && is.list(dn) && length(dn) == length(dim(x)) &&
      all(vapply(seq_along(dn), function(i) {
        is.null(dn[[i]]) || (is.character(dn[[i]]) && is.null(dim(dn[[i]])) &&
                               length(dn[[i]]) == dim(x)[i])
      }, logical(1)))
    if (!ok) damaged("has `dimnames` that do not match its `dim`.")
    dimnames(x) <- dn
  }
  if (!is.null(node$names)) {
    keys <- json_scalars(node$names, is.character, character(1), NA_character_,
                         damaged, "`names`: an array of strings")
    if (length(keys) != n) damaged("has ", length(keys), " names for ", n, " values.")
    Encoding(keys) <- "UTF-8"
    names(x) <- keys
  }
  x
}

# The list of records written by as_records().
decode_records <- function(records, path, bad, damaged) {
  if (!is.list(records) ||
      !identical(sort(names(records)), c("fields", "lengths", "names"))) {
    damaged("must hold its `records` as `names`, `lengths` and `fields`.")
  }
  keys <- json_scalars(records$names, is_json_string, character(1),
                       NA_character_, damaged, "record names: an array of strings")
  Encoding(keys) <- "UTF-8"
  k <- length(keys)
  lengths <- decode_plain(records$lengths, paste0(path, " (record lengths)"), bad)
  fields <- records$fields
  if (k == 0L || !is.integer(lengths) || !is.matrix(lengths) ||
      ncol(lengths) != k || anyNA(lengths) || any(lengths < 0L) ||
      !is.list(fields) || !is.null(names(fields)) || length(fields) != k) {
    damaged("must hold, for its ", k, " record fields, a matrix of their ",
            "lengths with one column per field and one vector per field.")
  }
  n <- nrow(lengths)
  columns <- lapply(seq_len(k), function(j) {
    v <- decode_plain(fields[[j]], paste0(path, " (record field ", keys[j], ")"), bad)
    if (!is.atomic(v) || is.null(v) || !is.null(attributes(v)) ||
        length(v) != sum(lengths[, j])) {
      damaged("has record field `", keys[j], "` that does not hold ",
              sum(lengths[, j]), " values.")
    }
    unname(split(v, factor(rep.int(seq_len(n), lengths[, j]), levels = seq_len(n))))
  })
  lapply(seq_len(n), function(i) {
    r <- lapply(columns, .subset2, i)
    names(r) <- keys
    r
  })
}

# The atomic vector of a JSON array of scalars (an unnamed list), each
# passing `ok` or null (NA).
json_scalars <- function(values, ok, template, na, damaged, what) {
  if (!is.list(values) || !is.null(names(values))) {
    damaged("must hold ", what, ".")
  }
  vapply(values, function(v) {
    if (is.null(v)) {
      return(na)
    }
    if (length(v) != 1L || !ok(v)) damaged("must hold ", what, ".")
    v
  }, template, USE.NAMES = FALSE)
}

decode_bytes <- function(text, what, size, damaged) {
  if (!is_json_string(text) || nchar(text) %% 4L != 0L ||
      !grepl("^[A-Za-z0-9+/]*={0,2}$", text)) {
    damaged("must hold its values as base64 text in `base64`.")
  }
  bytes <- jsonlite::base64_dec(text)
  if (length(bytes) %% size != 0L) {
    damaged("holds ", length(bytes), " bytes, not a whole number of ", what, "s.")
  }
  readBin(bytes, what, n = length(bytes) %/% size, size = size,
          endian = "little")
}

is_json_string <- function(x) {
  is.character(x) && length(x) == 1L && !is.na(x)
}

is_json_whole <- function(x) {
  is.numeric(x) && length(x) == 1L && is.finite(x) && x == round(x)
}

check_file_path <- function(file) {
  if (!is.character(file) || length(file) != 1L || is.na(file) || !nzchar(file)) {
    abort("`file` must be a single path, not ", describe_value(file), ".")
  }
  invisible(file)
}

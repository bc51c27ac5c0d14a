# The gate every method passes a model through, and the schema it checks.
#
# A model is data: a plain list of numbers, strings, levels and lists of
# them. The gate reads a model from anywhere without running anything: it
# never forces a promise (R before 4.4 reads them from an .rds) and never
# dispatches on a stored value. So it first walks the raw object with
# typeof(), is.object(), attributes() and .subset2() alone, never binding a
# stored value to a name it then evaluates; only then does it upgrade an
# older format, and then check every field against `model_schema` and the
# rules across fields in `model_rules`. Functions behind the gate take the
# checked model and do not check it again.
#
# It runs before every use of a model, so it is written to cost little next
# to a predict() of a few rows (bench/gate.R): the trees, most of a model,
# are checked in one vectorised pass over all of them.

# The only way into a model. Returns it in the current format, every field
# checked, so that readers never test for a missing or odd field. `arg`
# names the argument when it is no model at all.
#
# The last model that passed is remembered outside it, with what the gate
# made of it: a method called again on that model, or on one identical to
# it, skips the walk. identical() compares in C without forcing a promise or
# dispatching, and a model changed since shares no longer its top list with
# the one remembered (R copies a value that two names hold before changing
# it), so it is compared field by field and checked afresh where it differs.
check_model <- function(object, arg = "object") {
  # inherits() reads the class attribute without dispatching.
  if (typeof(object) != "list" || !inherits(object, "velmora")) {
    abort_model("`", arg, "` must be a fitted velmora model.")
  }
  if (identical(object, gate_memory$input, num.eq = FALSE)) {
    return(gate_memory$output)
  }
  checked <- validate_model(object)
  gate_memory$input <- object
  gate_memory$output <- checked
  checked
}

gate_memory <- new.env(parent = emptyenv())

# The whole gate, on a list of class "velmora".
validate_model <- function(object) {
  # The same model gives the same message from every method.
  what <- "The velmora model"
  model <- unclass(object)
  version <- stored_format_version(model, what)
  shaped <- check_plain(model, version, what)
  if (version < format_version) {
    model <- upgrade_model(model, version, what)
  }
  check_schema(model, what, shaped)
  structure(model, class = "velmora")
}

# The format of a raw model, read only once its type says it is a plain
# number: a promise or a classed value is never bound to a name.
stored_format_version <- function(model, what) {
  type <- typeof(.subset2(model, "format_version"))
  if (type == "NULL") {
    return(1L)
  }
  if (!(type %in% c("integer", "double")) ||
      is.object(.subset2(model, "format_version")) ||
      length(.subset2(model, "format_version")) != 1L) {
    abort_model(
      what, " has no readable `format_version` (type ", type,
      "): a velmora model holds only numbers, strings, levels and lists ",
      "of them. Refit the model, or read it from a file you trust."
    )
  }
  version <- .subset2(model, "format_version")
  if (!(version %in% seq_len(format_version))) {
    abort_model(
      what, " has format version ", format(version),
      ", which this version of velmora (", package_version_string(),
      ") cannot read: it reads format versions 1 to ", format_version,
      ". Update velmora or refit the model."
    )
  }
  as.integer(version)
}

# ---- plain data ---------------------------------------------------------------

plain_atomic <- c("NULL", "logical", "integer", "double", "character")
plain_types <- c(plain_atomic, "list")
plain_attributes <- c("names", "dim", "dimnames")

# Refuses anything that is not plain data, wherever it sits, with one
# message naming the field. TRUE when the trees of every member were found
# to be of the shape the fit writes (plain_trees()), so that the schema
# need not look at their shape again. Formats before 4 kept the call as a
# call and the improvement records as data frames; those are checked for
# what they may hold and left to the upgrade.
check_plain <- function(model, version, what) {
  if (version < 4L) {
    model <- set_aside_old_forms(model, what)
  }
  if (!is.null(attr(model, "names", exact = TRUE))) {
    shaped <- plain_walk(model)
    if (!is.na(shaped)) {
      return(shaped)
    }
  }
  bad <- unplain_path(model)
  abort_model(
    what, " holds something other than plain data in field `",
    format_path(bad), "`: a velmora model holds only numbers, strings, ",
    "levels and lists of them, never functions, calls, formulas, promises ",
    "or classed objects. Refit the model, or read it from a file you trust."
  )
}

# TRUE when `x` is plain data, walked level by level, every value of a level
# at once. Lists may carry names only; other values names, dim and
# dimnames; a class is no plain attribute. Only typeof() and primitives
# touch the values, each passed as an argument, so a promise is seen as one
# and nothing dispatches; a list with names alone is never converted by
# vapply(). Trees, most of a model, are checked in bulk (plain_trees()) and
# left out of the walk.
plain_walk <- function(x) {
  aside <- set_aside_trees(x)
  shaped <- aside$shaped
  nodes <- list(aside$model)
  while (length(nodes) > 0L) {
    # Lists (pairlists are lists too, and their values are walked like
    # any) and vectors of a plain type; one typeof() per value names a
    # promise, function, call or environment as what it is.
    types <- vapply(nodes, typeof, "", USE.NAMES = FALSE)
    lists <- types == "list" | types == "pairlist"
    if (!all(lists | match(types, plain_atomic, 0L) > 0L)) {
      return(NA)
    }
    # The attributes of the whole level in one list, named by attribute:
    # a few calls per level, whatever the number of values in it.
    attrs <- lapply(nodes, attributes)
    held <- unlist(attrs, recursive = FALSE)
    dimnames <- NULL
    if (length(held) > 0L) {
      keys <- names(held)
      on_list <- rep.int(lists, lengths(attrs, use.names = FALSE))
      is_names <- keys == "names"
      if (!all(is_names | (!on_list & (keys == "dim" | keys == "dimnames")))) {
        return(NA)
      }
      named <- held[is_names]
      if (!(typeof(unlist(named, use.names = FALSE)) %in% c("NULL", "character")) ||
          !is.null(unlist(lapply(named, attributes), use.names = FALSE))) {
        return(NA)
      }
      dimnames <- held[keys == "dimnames"]
    }
    nodes <- unlist(c(nodes[lists], dimnames), recursive = FALSE, use.names = FALSE)
    if (is.null(nodes)) nodes <- list()
  }
  shaped
}

# `model` with the trees of every member of every component taken out where
# they are plain trees of the shape the fit writes, and whether all were
# (`shaped`). Trees of any other form stay for the walk, which finds what
# is not plain in them, and for the schema, which finds what is amiss. The
# members sit in `components[[k]]$members`, or, before format 5, in
# `members` and `blend$members`.
set_aside_trees <- function(model) {
  shaped <- TRUE
  # Called only on a plain list of members.
  aside <- function(members) {
    for (k in seq_along(members)) {
      if (is.list(.subset2(members, k)) && !is.object(.subset2(members, k)) &&
          plain_trees(.subset2(.subset2(members, k), "trees"))) {
        members[[k]]["trees"] <- list(NULL)
      } else {
        shaped <<- FALSE
      }
    }
    members
  }
  listed <- function(x) is.list(x) && !is.object(x) && length(x) > 0L
  # The members of `holder` (a plain list) set aside, or `shaped` FALSE.
  in_holder <- function(holder) {
    if (listed(.subset2(holder, "members"))) {
      holder["members"] <- list(aside(.subset2(holder, "members")))
    } else {
      shaped <<- FALSE
    }
    holder
  }
  # The type is read before the value is bound to a name: a promise bound
  # to one would run when the name is read.
  type <- typeof(.subset2(model, "components"))
  if (type == "list" && listed(.subset2(model, "components"))) {
    components <- .subset2(model, "components")
    for (k in seq_along(components)) {
      if (listed(.subset2(components, k))) {
        components[[k]] <- in_holder(.subset2(components, k))
      } else {
        shaped <- FALSE
      }
    }
    model["components"] <- list(components)
  } else if (type != "NULL") {
    shaped <- FALSE
  } else {
    model <- in_holder(model)
    if (listed(.subset2(model, "blend"))) {
      model["blend"] <- list(in_holder(.subset2(model, "blend")))
    }
  }
  list(model = model, shaped = shaped)
}

# TRUE when `trees` is a plain list of trees, each a list of the three
# plain numeric vectors `d`, `l` and `theta` and nothing else, as the fit
# writes them. All trees at once: one primitive per tree and per vector,
# and unlist(), which yields a list when any value is not a vector (a
# promise, function, call or environment) without touching it.
plain_trees <- function(trees) {
  if (!length(trees)) {
    return(is.list(trees) && !is.pairlist(trees) && is.null(attributes(trees)))
  }
  if (!is.list(trees) || is.pairlist(trees) || !is.null(attributes(trees)) ||
      !all(vapply(trees, is.list, NA, USE.NAMES = FALSE))) {
    return(FALSE)
  }
  # A class, or any attribute but the names d, l, theta, changes these.
  if (!identical(lapply(trees, attributes),
                 rep(list(list(names = tree_fields)), length(trees)))) {
    return(FALSE)
  }
  leaves <- unlist(trees, recursive = FALSE, use.names = FALSE)
  typeof(unlist(leaves, use.names = FALSE)) %in% c("double", "integer") &&
    is.null(unlist(lapply(leaves, attributes), use.names = FALSE))
}

# The path to the first value that is not plain data, as the names (or
# "[[i]]" positions) leading to it; NULL when there is none. Run only once
# plain_walk() has failed, to name the field.
unplain_path <- function(x) {
  if (is.object(x) || !(typeof(x) %in% plain_types)) {
    return(character())
  }
  a <- attributes(x)
  if (!is.null(a)) {
    keys <- names(a)
    allowed <- if (typeof(x) == "list") "names" else plain_attributes
    extra <- keys[!(keys %in% allowed)]
    if (length(extra) > 0L) {
      return(paste0(" (attribute ", extra[1L], ")"))
    }
    for (key in intersect(keys, c("names", "dimnames"))) {
      bad <- unplain_path(.subset2(a, key))
      if (!is.null(bad)) return(c(paste0(" (", key, ")"), bad))
    }
  }
  if (typeof(x) == "list") {
    keys <- names(x)
    for (i in seq_along(x)) {
      bad <- unplain_path(.subset2(x, i))
      if (!is.null(bad)) {
        key <- keys[i]
        return(c(if (is.null(key) || is.na(key) || !nzchar(key)) {
          paste0("[[", i, "]]")
        } else {
          paste0("$", key)
        }, bad))
      }
    }
  }
  NULL
}

format_path <- function(path) {
  text <- paste(path, collapse = "")
  if (!nzchar(text)) "<the model itself>" else sub("^\\$", "", text)
}

# Formats before 4: the call as a call (symbols, constants and calls only),
# and improvement records as data frames of plain columns, at the top level
# (formats 1 and 2) or in each member (format 3). Those are checked here and
# taken out of the copy that the walk sees; the upgrade turns them into
# plain data.
set_aside_old_forms <- function(model, what) {
  refuse <- function(field) {
    abort_model(
      what, " holds something other than plain data in field `", field,
      "`. Refit the model, or read it from a file you trust."
    )
  }
  if (typeof(.subset2(model, "call")) %in% c("language", "symbol")) {
    if (!plain_language(.subset2(model, "call"))) refuse("call")
    model["call"] <- list(NULL)
  }
  if (old_frame(.subset2(model, "improvement"))) {
    model["improvement"] <- list(NULL)
  }
  if (typeof(.subset2(model, "members")) == "list" &&
      !is.object(.subset2(model, "members"))) {
    members <- .subset2(model, "members")
    for (k in seq_along(members)) {
      if (typeof(.subset2(members, k)) == "list" &&
          !is.object(.subset2(members, k)) &&
          old_frame(.subset2(.subset2(members, k), "improvement"))) {
        members[[k]]["improvement"] <- list(NULL)
      }
    }
    model["members"] <- list(members)
  }
  model
}

# TRUE for a call made only of symbols, plain constants and calls, without
# attributes: deparse() then reads it without running anything.
plain_language <- function(x) {
  type <- typeof(x)
  if (type == "symbol") {
    return(TRUE)
  }
  if (!is.null(attributes(x))) {
    return(FALSE)
  }
  if (type == "language") {
    # as.vector() turns a call into the list of its parts, unevaluated.
    parts <- as.vector(x, "list")
    return(all(vapply(parts, plain_language, NA, USE.NAMES = FALSE)))
  }
  type %in% c("NULL", "logical", "integer", "double", "character", "complex")
}

old_frame <- function(x) {
  if (typeof(x) != "list" || !identical(oldClass(x), "data.frame")) {
    return(FALSE)
  }
  a <- attributes(x)
  if (!all(names(a) %in% c("names", "row.names", "class")) ||
      !(typeof(a[["row.names"]]) %in% c("integer", "character")) ||
      !is.null(attributes(a[["row.names"]]))) {
    return(FALSE)
  }
  cols <- unclass(x)
  attributes(cols) <- NULL
  all(vapply(cols, typeof, "") %in% c("logical", "integer", "double")) &&
    !any(vapply(cols, is.object, NA)) &&
    all(vapply(lapply(cols, attributes), is.null, NA))
}

# ---- the schema -------------------------------------------------------------

# Every field of a current model: its kind (how `check_field()` reads it),
# its length (a number, or "d" for one per variable), whether it may be
# NULL, and what it must hold, said in the message that refuses it.
# `sample`, `training_rows` and the `residuals` of each component may be
# NULL: a model read without its training rows has none of them; models
# before 0.4.0 have no `training_rows` or `data_class`.
model_field <- function(field, kind, len = NA, null = FALSE, must) {
  list(field = field, kind = kind, len = len, null = null, must = must)
}

model_schema <- list(
  model_field("format_version", "whole", 1, must = "be the format number"),
  model_field("velmora_version", "string_or_na", 1, must = "be one string"),
  model_field("n_vars", "whole", 1, must = "be a positive whole number"),
  model_field("n_obs", "whole", 1, must = "be a positive whole number"),
  model_field("call", "string", 1, must = "be one string"),
  model_field("named", "flag", 1, must = "be TRUE or FALSE"),
  model_field("data_frame", "flag", 1, must = "be TRUE or FALSE"),
  model_field("cell_integration", "choice", 1,
             must = "be \"fixed\" or \"adaptive\""),
  model_field("var_names", "names", "d", must = "hold {d} names"),
  model_field("variable_importance", "numbers", "d",
             must = "hold {d} numbers"),
  model_field("support", "support", "d",
             must = "be a {d} x 2 numeric matrix with each lower bound below its upper bound"),
  model_field("tuning", "tuning", NA,
             must = paste0("hold the numbers ", paste0("`", tuning_fields, "`", collapse = ", "))),
  model_field("sample", "matrix_d", NA, null = TRUE,
             must = "be NULL or a double matrix of {d} columns"),
  model_field("training_rows", "matrix_d", NA, null = TRUE,
             must = "be NULL or a double matrix of {d} columns"),
  model_field("data_class", "strings", NA, null = TRUE,
             must = "be NULL or the class of the data fitted, as strings"),
  model_field("columns", "columns", "d",
             must = paste0("describe each variable with plain values (type, ",
                           "levels, discrete, step, origin, kind, atoms, tz, units)")),
  model_field("constants", "constants", NA, null = TRUE,
             must = "be NULL or describe each constant column, with its `position` among the columns"),
  model_field("subsample", "subsample", NA, null = TRUE,
             must = paste0("be NULL or hold the training `rows`, the `sizes` tried, their ",
                           "`held_out` scores, `n_held_out` and whether the rows were `grown`")),
  model_field("cell_rule", "cell_rule", NA, null = TRUE,
             must = paste0("be NULL or hold the increasing whole `sizes` (1 to 4,096 points), ",
                           "the positive `tolerance`, and the measured `error` and `rows` of the rule over cells")),
  model_field("atom_weights", "atom_weights", NA, null = TRUE,
             must = paste0("be NULL or name `columns` with atoms, with the `values` of their weighed atoms, ",
                           "`log_weights` (one finite number per atom and one more), the finite `log_norm` ",
                           "and, for columns with a floor at 0, `floors` (their `columns` and finite floors `at`)")),
  model_field("base_choice", "base_choice", NA, null = TRUE,
             must = paste0("be NULL or the `chosen` base, the `held_out` scores of the bases, ",
                           "`gain_se`, `n_scored` and the `blend` weighed")),
  model_field("components", "components", NA,
             must = paste0("be a list of one or more components, each a list of ",
                           paste0("`", component_fields, "`", collapse = ", "),
                           " with weights in [0, 1] that sum to 1")),
  model_field("missing", "missing", NA, null = TRUE,
             must = paste0("be NULL or what the fit did with missing values: ",
                           "its `method`, the named counts of missing `cells` of ",
                           "the columns, `rows_with_holes`, `rows_dropped`, `rounds` and, ",
                           "after data augmentation, the `start`"))
)

# TRUE when `v` is a valid value of a field of kind `kind` in a model of
# `d` variables, or a sentence saying more than the field's `must`.
check_field <- function(v, kind, d, model, shaped = FALSE) {
  switch(kind,
    whole = is.numeric(v) && length(v) == 1L && !is.na(v) && v >= 1 && v == round(v),
    string_or_na = is.character(v) && length(v) == 1L,
    string = is_plain_string(v),
    strings = is.character(v) && length(v) >= 1L && !anyNA(v),
    flag = is_flag(v),
    choice = is_plain_string(v) && v %in% cell_integrations,
    names = is.character(v) && length(v) == d && !anyNA(v),
    numbers = is_numbers(v, d),
    support = is.numeric(v) && is.matrix(v) && identical(dim(v), c(as.integer(d), 2L)) &&
      !anyNA(v) && all(v[, 2L] > v[, 1L]),
    tuning = is.list(v) && all(tuning_fields %in% names(v)) &&
      all(vapply(v[tuning_fields], function(x) is_plain_number(x) && !is.na(x), NA)),
    matrix_d = is_matrix_d(v, d),
    columns = valid_columns(v, model$var_names),
    constants = valid_constants(v, d),
    cell_rule = valid_cell_rule(v),
    atom_weights = valid_atom_weights(v, model),
    subsample = valid_subsample(v, model$n_obs),
    base_choice = valid_base_choice(v),
    components = check_components(v, d, model, shaped),
    missing = valid_missing(v)
  )
}

# The schema's checker: each field in turn, then the rules across fields.
check_schema <- function(model, what, shaped = FALSE) {
  d <- .subset2(model, "n_vars")
  if (!check_field(d, "whole", 1L, model)) {
    abort_model(what, " is damaged: `n_vars` must be a positive whole number.")
  }
  for (field in model_schema) {
    v <- .subset2(model, field$field)
    if (is.null(v) && field$null) next
    ok <- check_field(v, field$kind, d, model, shaped)
    if (!isTRUE(ok)) {
      abort_model(what, " is damaged: ", if (is.character(ok)) ok else {
        paste0("`", field$field, "` must ", gsub("{d}", d, field$must, fixed = TRUE))
      }, ".")
    }
  }
  for (rule in model_rules) {
    why <- rule$check(model)
    if (!is.null(why)) {
      abort_model(what, " is damaged: ",
                  if (!is.null(rule$field)) paste0("`", rule$field, "` "), why, ".")
    }
  }
  invisible(model)
}

# What a layer's validate() needs of the columns: their number, which are
# categorical (factor, character, logical, whole numbers read as categories)
# with their level counts and first values (0 for a logical, 1 for level
# codes and ranks).
layer_context <- function(model) {
  columns <- model$columns
  coded <- unname(is_coded_column(columns))
  n_levels <- rep(NA_integer_, length(columns))
  n_levels[coded] <- vapply(columns[coded], coded_level_count, 1L, USE.NAMES = FALSE)
  list(n_vars = model$n_vars, coded = coded, n_levels = n_levels,
       first = unname(vapply(columns, coded_first, 0)))
}

# Rules across fields: the field named, and NULL or the rest of a sentence
# saying what is wrong (the whole sentence where no field is named). Each layer's own fields are checked by the layer
# (layers_validate()); these tie them to the rest of the model.
model_rules <- list(
  list(field = NULL, check = function(model) {
    for (k in seq_along(model$components)) {
      component <- model$components[[k]]
      at <- sprintf("components[[%d]]", k)
      why <- coord_rule(component$coord_names, model$var_names,
                        component$base, paste0(at, "$base"))
      if (!is.null(why)) {
        return(paste0("`", at, "$coord_names` ", why))
      }
    }
    NULL
  }),
  list(field = "base_choice", check = function(model) {
    # A choice names the base the model (its first component) was fitted
    # with: an emptied base of a whitened model would predict in whitened
    # units.
    chosen <- model$base_choice$chosen
    if (is.null(chosen) || chosen == "none") {
      return(NULL)
    }
    types <- vapply(model$components[[1L]]$base, function(part) part$type, "")
    if (!(chosen %in% types)) {
      return(paste0("chose the \"", chosen, "\" layer, which ",
                    "`components[[1]]$base` does not hold"))
    }
    NULL
  })
)

coord_rule <- function(coords, vars, layers, where) {
  expected <- layers_coord_names(vars, layers)
  if (!identical(coords, expected)) {
    at <- which(coords != expected)[1L]
    return(paste0(
      "names coordinate ", at, " \"", coords[at], "\" where `", where,
      "` gives \"", expected[at], "\""
    ))
  }
  NULL
}

# ---- fields that hold structure -------------------------------------------------

# The best blend that "auto" weighed (NULL in models without one): two
# distinct bases, the weight of the second, its held-out score, its gain over
# the best single base with that gain's standard error, and whether it was
# kept.
valid_blend_record <- function(blend) {
  if (is.null(blend)) {
    return(TRUE)
  }
  w <- if (is.list(blend)) blend$weight
  is.list(blend) && is.character(blend$bases) &&
    length(blend$bases) == 2L && all(blend$bases %in% base_kinds) &&
    !anyDuplicated(blend$bases) &&
    is_plain_number(w) && !is.na(w) && w >= 0 && w <= 1 &&
    is_plain_number(blend$held_out) && is_plain_number(blend$gain) &&
    is_plain_number(blend$gain_se) && is_flag(blend$kept)
}

# Models before the mixture base scored two bases; a choice skipped on too
# few rows scores none (NA) and says why in `reason`.
valid_base_choice <- function(choice) {
  held <- if (is.list(choice)) choice$held_out
  is.list(choice) && is_plain_string(choice$chosen) &&
    choice$chosen %in% base_kinds &&
    is.double(held) && !any(is.infinite(held) & held > 0) &&
    length(held) >= 2L && identical(names(held), base_kinds[seq_along(held)]) &&
    is_plain_number(choice$gain_se) && is_plain_number(choice$n_scored) &&
    (is.null(choice$reason) || is_plain_string(choice$reason)) &&
    valid_blend_record(choice$blend)
}

# The rule over cells a fit chose (measure_cell_rule()), or NULL in models
# fitted before fits chose one.
valid_cell_rule <- function(rule) {
  sizes <- rule$sizes
  is.list(rule) &&
    is.numeric(sizes) && length(sizes) >= 1L && length(sizes) <= 4L &&
    !anyNA(sizes) && all(sizes >= 1 & sizes <= 4096 & sizes == round(sizes)) &&
    !is.unsorted(sizes, strictly = TRUE) &&
    is_plain_number(rule$tolerance) && is.finite(rule$tolerance) &&
    rule$tolerance > 0 &&
    is_plain_number(rule$error) && !is.na(rule$error) && rule$error >= 0 &&
    is_plain_number(rule$rows) && !is.na(rule$rows) && rule$rows >= 1
}

# The record of a fit on part of its `n_obs` rows: the training `rows`
# kept, one of the `sizes` tried (in increasing order) with their mean
# `held_out` log densities (NA where none was finite), the number of rows
# held out, and whether the sizes grew.
valid_subsample <- function(record, n_obs) {
  sizes <- if (is.list(record)) record$sizes
  is.list(record) && is.double(sizes) && length(sizes) >= 1L &&
    !anyNA(sizes) && all(sizes >= 1 & sizes <= n_obs & sizes == round(sizes)) &&
    !is.unsorted(sizes, strictly = TRUE) &&
    is_plain_number(record$rows) && isTRUE(record$rows %in% sizes) &&
    is.double(record$held_out) && length(record$held_out) == length(sizes) &&
    !any(is.infinite(record$held_out)) &&
    is_plain_number(record$n_held_out) && !is.na(record$n_held_out) &&
    record$n_held_out >= 1 && record$n_held_out < n_obs &&
    is_flag(record$grown)
}

# One map per coordinate, each a list of single numbers and strings of a
# known type with the fields it needs, valid for that type (lower < upper).
check_maps <- function(maps, d, where) {
  if (!is.list(maps) || length(maps) != d) {
    return(FALSE)
  }
  for (j in seq_len(d)) {
    m <- maps[[j]]
    at <- sprintf("`%s[[%d]]`", where, j)
    if (!is.list(m) || !all(vapply(m, function(v) {
      length(v) == 1L && (is.numeric(v) || (is.character(v) && !is.na(v)))
    }, NA))) {
      return(paste0(at, " must be a list of single numbers and strings"))
    }
    type <- m$type
    if (!is_plain_string(type) || is.null(map_types[[type]])) {
      return(paste0(at, " has an unknown type; known types: ",
                    paste0("\"", names(map_types), "\"", collapse = ", ")))
    }
    for (field in map_types[[type]]$fields) {
      if (!is_plain_number(m[[field]]) || is.na(m[[field]])) {
        return(paste0(at, " (", type, ") lacks the number `", field, "`"))
      }
    }
    why <- map_types[[type]]$validate(m)
    if (!is.null(why)) {
      return(paste0(at, " (", type, ") ", why))
    }
  }
  TRUE
}

# The components: each with its weight, layers, maps, coordinate names,
# fits and residual coordinates; the weights sum to one (to rounding: the
# first of a blend is 1 less the second's).
check_components <- function(components, d, model, shaped = FALSE) {
  if (!is.list(components) || length(components) < 1L ||
      !all(vapply(components, function(k) {
        is.list(k) && identical(names(k), component_fields)
      }, NA))) {
    return(FALSE)
  }
  weights <- lapply(components, function(k) k$weight)
  if (!all(vapply(weights, function(w) {
    is_plain_number(w) && !is.na(w) && w >= 0 && w <= 1
  }, NA)) || abs(sum(unlist(weights)) - 1) > 1e-12) {
    return(FALSE)
  }
  context <- layer_context(model)
  for (k in seq_along(components)) {
    component <- components[[k]]
    at <- sprintf("components[[%d]]", k)
    v <- component$coord_names
    if (!is.character(v) || length(v) != d || anyNA(v)) {
      return(sprintf("`%s$coord_names` must hold %d names", at, d))
    }
    why <- check_maps(component$maps, d, paste0(at, "$maps"))
    if (!isTRUE(why)) {
      return(if (is.character(why)) why else sprintf("`%s$maps` must be a list of %d maps", at, d))
    }
    why <- check_members(component$members, d, shaped, paste0(at, "$members"))
    if (!isTRUE(why)) {
      return(if (is.character(why)) why else sprintf("`%s$members` must be a list of one or more fits", at))
    }
    why <- layers_validate(component$base, context, paste0(at, "$base"))
    if (!is.null(why)) {
      return(why)
    }
    if (!is.null(component$residuals) && !is_matrix_d(component$residuals, d)) {
      return(sprintf("`%s$residuals` must be NULL or a double matrix of %d columns", at, d))
    }
  }
  TRUE
}

is_matrix_d <- function(v, d) {
  is.double(v) && is.matrix(v) && ncol(v) == d
}

# What a fit to a table with holes records (fit_with_holes()): how it
# treated them, the missing cells of each column, the rows with holes and
# the empty rows dropped, its rounds of augmentation and their start.
# The cells are counted over the columns of the table, constant ones too.
valid_missing <- function(m) {
  is.list(m) && is_plain_string(m$method) &&
    m$method %in% c("omit", "data augmentation") &&
    is.numeric(m$cells) && length(m$cells) >= 1L &&
    !anyNA(m$cells) && all(m$cells >= 0 & m$cells == round(m$cells)) &&
    is.character(names(m$cells)) && !anyNA(names(m$cells)) &&
    is_count(m$rows_with_holes) && is_count(m$rows_dropped) &&
    is_count(m$rounds) &&
    (is.null(m$start) || is_plain_string(m$start))
}

is_count <- function(x) {
  is_plain_number(x) && !is.na(x) && x >= 0 && x == round(x)
}

# The fits of one component: each a list of plain trees with one size,
# depth and stage per tree, its importance and its improvement record.
check_members <- function(members, d, shaped = FALSE, where = "members") {
  if (!is.list(members) || length(members) < 1L) {
    return(FALSE)
  }
  for (k in seq_along(members)) {
    m <- members[[k]]
    # A fit without trees is its base alone, as "auto" scores a base.
    if (!is.list(m) || !is.list(m$trees)) {
      return(sprintf("`%s[[%d]]` must be a list holding a list `trees`", where, k))
    }
    n_trees <- length(m$trees)
    for (field in c("tree_size", "tree_depth", "tree_stage")) {
      if (!is_numbers(m[[field]], n_trees)) {
        return(sprintf("`%s[[%d]]` must hold `%s` with one number per tree", where, k, field))
      }
    }
    if (any(m$tree_stage < 0 | m$tree_stage > d)) {
      return(sprintf("`%s[[%d]]` has a `tree_stage` outside 0 to %d", where, k, d))
    }
    if (!is_numbers(m$variable_importance, d)) {
      return(sprintf("`%s[[%d]]` must hold `variable_importance` with %d numbers", where, k, d))
    }
    imp <- m$improvement
    if (!is.null(imp)) {
      k_imp <- length(imp$stage)
      ok <- is.list(imp) && is_numbers(imp$stage, k_imp) &&
        is_numbers(imp$improvement, k_imp) &&
        is.logical(imp$accepted) && length(imp$accepted) == k_imp &&
        !anyNA(imp$accepted)
      if (!ok) {
        return(sprintf(paste0("`%s[[%d]]` must hold `improvement` as NULL or vectors ",
                              "`stage`, `improvement` and `accepted` of one length"), where, k))
      }
    }
  }
  trees <- unlist(lapply(members, function(m) m$trees), recursive = FALSE,
                  use.names = FALSE)
  why <- check_trees(trees, d, shaped)
  if (is.null(why)) TRUE else paste0("the trees of `", where, "`: ", why)
}

# The vectors of a tree node by node, in preorder: split dimension (0-based,
# -1 for a leaf), split point and the share of the node's mass on the left
# of the split, as the native routines write and read them.
tree_fields <- c("d", "l", "theta")

# NULL, or what is wrong with the trees of a component of `d` coordinates:
# all trees at once. Each is a list of `d`, `l` and `theta` of one positive
# length; a split node splits a coordinate (0 to d - 1) strictly inside its
# cell and puts a share of its mass in (0, 1) on each side: a share of 0
# or 1, or beyond, gives -Inf, NaN or negative densities; and the nodes
# form one whole tree in preorder: the count of leaves less splits reaches
# 1 at the last node and not before.
check_trees <- function(trees, d, shaped = FALSE) {
  n <- length(trees)
  if (n == 0L) {
    return(NULL)
  }
  # The model is plain data by now: lengths() meets no classed value. The
  # shape is known when the gate found the trees as the fit writes them.
  if (!shaped && (!all(vapply(trees, is.list, NA, USE.NAMES = FALSE)) ||
      !identical(names(unlist(trees, recursive = FALSE)), rep(tree_fields, n)))) {
    return("every tree must be a list of `d`, `l` and `theta`")
  }
  leaves <- unlist(trees, recursive = FALSE, use.names = FALSE)
  if (!shaped &&
      !(typeof(unlist(leaves, use.names = FALSE)) %in% c("integer", "double"))) {
    return("every tree must hold numbers `d`, `l` and `theta`")
  }
  # Vector lengths and values in one pass each; min() and max() rather than
  # any() over a vector of comparisons, as this runs on every model met.
  lens <- lengths(leaves, use.names = FALSE)
  at <- seq.int(1L, 3L * n, by = 3L)
  size <- lens[at]
  if (!(all(size >= 1L) && identical(lens[at + 1L], size) &&
        identical(lens[at + 2L], size))) {
    return("every tree must hold `d`, `l` and `theta` of one positive length")
  }
  dim <- unlist(leaves[at], use.names = FALSE)
  if (anyNA(dim) || min(dim) < -1 || max(dim) >= d ||
      (!is.integer(dim) && any(dim != round(dim)))) {
    return(paste0("trees must split coordinates 0 to ", d - 1L, ", or none (-1)"))
  }
  inner <- dim >= 0
  if (any(inner)) {
    split <- unlist(leaves[at + 1L], use.names = FALSE)[inner]
    if (anyNA(split) || min(split) <= 0 || max(split) >= 1) {
      return("trees must split strictly inside each cell (`l` in (0, 1))")
    }
    theta <- unlist(leaves[at + 2L], use.names = FALSE)[inner]
    if (anyNA(theta) || min(theta) <= 0 || max(theta) >= 1) {
      return("trees must give each side of a split a mass share `theta` in (0, 1)")
    }
  }
  # Leaves count +1 and splits -1; within a tree the running count is at
  # most 0 until its last node, where it is 1: so the count is positive at
  # exactly the n last nodes.
  ends <- cumsum(size)
  run <- cumsum(1L - 2L * inner)
  start <- c(0L, run[ends[-n]])
  within <- run - rep.int(start, size)
  if (!all(within[ends] == 1L) || sum(within > 0L) != n) {
    return("every tree must be one whole tree of splits and leaves in preorder")
  }
  NULL
}

# ---- small predicates ---------------------------------------------------------

is_plain_number <- function(x) {
  is.numeric(x) && !is.object(x) && length(x) == 1L
}

is_plain_string <- function(x) {
  is.character(x) && !is.object(x) && length(x) == 1L && !is.na(x)
}

is_flag <- function(x) {
  is.logical(x) && length(x) == 1L && !is.na(x)
}

# `n` numbers without NA (finite unless `finite` is FALSE).
is_numbers <- function(x, n, finite = TRUE) {
  is.numeric(x) && length(x) == n && !anyNA(x) && (!finite || all(is.finite(x)))
}

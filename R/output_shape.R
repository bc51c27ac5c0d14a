# Results take the shape of what the user gave: predict() names its values
# by the row names of `newdata` when those say more than the row numbers,
# and simulate() returns a vector, matrix, data frame, tibble or data.table
# as the model was fitted to one. The class of the fitted data is kept in
# the model as plain strings (`data_class`); tibble and data.table are used
# only when installed, never required.

# The row names of `newdata` as names for one value per row, or NULL when
# they are the automatic 1..n (which say no more than the positions).
row_labels <- function(newdata) {
  if (is.data.frame(newdata)) {
    if (.row_names_info(newdata, type = 1L) < 0L) {
      return(NULL)
    }
    labels <- row.names(newdata)
  } else if (is.null(dim(newdata))) {
    labels <- names(newdata)
  } else {
    labels <- rownames(newdata)
  }
  if (is.null(labels) ||
      identical(labels, as.character(seq_len(length(labels))))) {
    return(NULL)
  }
  labels
}

# Messages shown once per session: a sample returned in another class
# than that of the data, because the package of that class is missing.
output_notes <- new.env(parent = emptyenv())

# The draws of simulate() in the form of the fitted data: `draws` is a data
# frame for a model fitted to a data frame, else a matrix. A model fitted
# to a vector gives a vector, one fitted to a matrix without column names a
# matrix without them, and a tibble or data.table gives one of those when
# its package is installed (else a data frame, said once). Models fitted
# before `data_class` was kept give a data frame or a matrix, as they did.
shape_draws <- function(draws, object) {
  cls <- object$data_class
  if (!is.data.frame(draws)) {
    if (!object$named) colnames(draws) <- NULL
    if (!is.null(cls) && !("matrix" %in% cls) && ncol(draws) == 1L) {
      draws <- draws[, 1L]
    }
    return(draws)
  }
  rebuild <- if ("tbl_df" %in% cls) {
    c("tibble", "as_tibble")
  } else if ("data.table" %in% cls) {
    c("data.table", "as.data.table")
  }
  if (is.null(rebuild)) {
    return(draws)
  }
  if (requireNamespace(rebuild[1L], quietly = TRUE)) {
    return(getExportedValue(rebuild[1L], rebuild[2L])(draws))
  }
  if (is.null(output_notes[[rebuild[1L]]])) {
    output_notes[[rebuild[1L]]] <- TRUE
    message(structure(
      class = c("velmora_message_output", "velmora_message", "message",
                "condition"),
      list(message = paste0(
        "The model was fitted to a ", rebuild[1L], ", but the package ",
        rebuild[1L], " is not installed: simulate() returns a data frame ",
        "(said once per session).\n"
      ), call = NULL)
    ))
  }
  draws
}

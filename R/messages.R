# Messages are classed like errors and warnings (see checks.R):
# velmora_message and one of
# - velmora_message_progress: the lines of `verbose = TRUE`, one per stage;
# - velmora_message_columns: notes on how columns are read (recorded on a
#   grid, atoms, codes, constant columns), given once per fit;
# so that a caller muffles one kind without the others, e.g.
# `withCallingHandlers(expr, velmora_message_columns = function(m)
# invokeRestart("muffleMessage"))`. Other fields of the condition carry
# what the words say, for code that reads them.
inform <- function(..., .class, .fields = list()) {
  message(structure(
    class = c(.class, "velmora_message", "message", "condition"),
    c(list(message = paste0(..., "\n"), call = NULL), .fields)
  ))
}

# A note about the columns, classed so that it can be muffled by class.
inform_columns <- function(...) {
  inform(..., .class = "velmora_message_columns")
}

#' velmora: density estimation by boosted random partition trees
#'
#' Fit a density with [velmora()], evaluate it with [predict.velmora()],
#' draw from it with [simulate.velmora()], and inspect it with
#' [summary.velmora()] and [plot.velmora()].
#'
#' @keywords internal
#' @useDynLib velmora, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"

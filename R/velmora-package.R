#' velmora: density estimation by boosted random partition trees
#'
#' @keywords internal
#' @useDynLib velmora, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"

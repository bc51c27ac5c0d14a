#' velmora: density estimation by boosted random partition trees
#'
#' Fit a density with [velmora()], evaluate it with [predict.velmora()],
#' draw from it with [simulate.velmora()], and inspect it with
#' [summary.velmora()] and [plot.velmora()].
#'
#' @keywords internal
#' @docType package
# The package shares its name with its main function, so the package page
# takes only the "-package" alias.
#' @name velmora-package
#' @aliases velmora-package
#' @useDynLib velmora, .registration = TRUE
#' @importFrom Rcpp evalCpp
NULL

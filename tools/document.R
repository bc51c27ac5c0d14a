# Regenerates man/ and NAMESPACE with roxygen2 from the R sources.
#
#   Rscript tools/document.R [package directory]
#
# The R files are sourced rather than the package built, so no compiler runs:
# the documentation depends only on the R code and its roxygen comments.
args <- commandArgs(trailingOnly = TRUE)
pkg <- if (length(args) >= 1) args[[1]] else "."
roxygen2::roxygenise(pkg, roclets = c("rd", "namespace"),
                     load_code = roxygen2::load_source)

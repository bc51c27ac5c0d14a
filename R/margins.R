# Margins and conditionals of base parts, from the layer registry
# (layers.R): whether they are "analytic" (Gaussian forms), "exact" (sums
# over levels), "given a measurement" or "per column", and the functions that give the part over
# some of its columns (`marginal(part, keep)`, `keep` positions among the
# part's own columns) and given others (`condition(part, given)`). The
# integration over missing values uses them to build its proposals.
margins_of <- function(part) {
  entry <- layer_types[[part$type]]
  if (is.null(entry)) {
    abort_model("No margins are known for base parts of type \"", part$type, "\".")
  }
  entry
}

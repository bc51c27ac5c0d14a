# Margins and conditionals of base parts, by the part's `type`: whether
# they are "analytic" (Gaussian forms), "exact" (sums over levels) or "per
# column", and the functions that give the part over some of its columns
# (`marginal(part, keep)`) and given others (`condition(part, given)`).
# The integration over missing values uses them to build its proposals.
part_margins <- list(
  whiten = list(margins = "analytic", marginal = function(part, keep) whiten_marginal(part, keep),
                condition = function(part, given) whiten_condition(part, given)),
  mixture = list(margins = "analytic", marginal = function(part, keep) mixture_marginal(part, keep),
                 condition = function(part, given) mixture_condition(part, given)),
  table = list(margins = "exact", marginal = function(part, keep) table_marginal(part, keep),
               condition = function(part, given) table_condition(part, given))
)

margins_of <- function(part) {
  entry <- part_margins[[part$type]]
  if (is.null(entry)) {
    abort_model("No margins are known for base parts of type \"", part$type, "\".")
  }
  entry
}

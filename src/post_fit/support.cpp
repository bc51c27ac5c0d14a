/*
 * Checks shape first, then finiteness, then widths, because the width loop indexes column 1 and
 * needs the two-column shape settled.
 */
#include "post_fit/support.h"

#include <cfloat>
#include <cmath>

namespace post_fit {

void validate_support(const arma::mat& support) {
  if (support.n_rows < 1 || support.n_cols != 2) {
    Rcpp::stop("`support` must have one row per variable and exactly two columns.");
  }
  // NaN fails the comparison as well as the infinities do.
  for (arma::uword i = 0; i < support.n_elem; ++i) {
    if (!(std::fabs(support[i]) <= DBL_MAX)) {
      Rcpp::stop("`support` must contain only finite values.");
    }
  }
  for (arma::uword j = 0; j < support.n_rows; ++j) {
    // Equal bounds are refused too, since evaluate_log_density divides by this width and takes its
    // logarithm.
    if (!(support(j, 1) > support(j, 0))) {
      Rcpp::stop("Each row of `support` must have a positive width.");
    }
  }
}

}  // namespace post_fit

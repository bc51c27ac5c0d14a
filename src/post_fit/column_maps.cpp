/*
 * Walks the points column by column and lets the tree routines overwrite each one in place, so an
 * interrupt leaves the earlier columns moved and the later ones untouched.
 */
#include "post_fit/column_maps.h"

#include "tree/tree.h"

namespace post_fit {

void add_log_densities_and_residualize(const Node* root, arma::mat& x,
                                       arma::vec& log_dens) {
  for (arma::uword i = 0; i < x.n_cols; ++i) {
    if (i % 1024 == 0) Rcpp::checkUserInterrupt();
    log_dens[i] =
        log_dens[i] + tree::residualize_with_log_density(root, x.colptr(i));
  }
}

void invert_columns(const Node* root, arma::mat& x) {
  for (arma::uword i = 0; i < x.n_cols; ++i) {
    if (i % 1024 == 0) Rcpp::checkUserInterrupt();
    tree::invert(root, x.colptr(i));
  }
}

}  // namespace post_fit

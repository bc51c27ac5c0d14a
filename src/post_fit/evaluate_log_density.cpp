#include "post_fit/evaluate_log_density.h"

#include <cmath>

#include "post_fit/column_maps.h"
#include "post_fit/support.h"
#include "tree/serialized.h"
#include "tree/tree.h"

Rcpp::List evaluate_log_density(Rcpp::List trees, arma::mat eval_points,
                                arma::mat support) {
  post_fit::validate_support(support);
  const arma::uword d = support.n_rows;
  if (eval_points.n_cols != d) {
    Rcpp::stop("`eval_points` must have one column per support row.");
  }
  if (!eval_points.is_finite()) {
    Rcpp::stop("`eval_points` must contain only finite values.");
  }

  // Points are held one per column, so a point's coordinates are contiguous
  // and each tree works on them in place.
  const arma::uword m = eval_points.n_rows;
  arma::mat x(d, m);
  arma::vec log_widths(d);
  for (arma::uword j = 0; j < d; ++j) {
    const double lo = support(j, 0);
    const double w = support(j, 1) - lo;
    for (arma::uword i = 0; i < m; ++i) {
      x(j, i) = (eval_points(i, j) - lo) / w;
    }
    log_widths[j] = std::log(w);
  }
  eval_points.reset();
  const double log_volume = arma::accu(log_widths);

  arma::vec log_dens(m, arma::fill::zeros);
  const R_xlen_t n_trees = trees.size();
  arma::vec path(static_cast<arma::uword>(n_trees), arma::fill::zeros);

  // A tree that is a lone leaf has log density 0 and the identity as its
  // residual map, so it changes neither the points nor their mean. The first
  // tree takes the mean all the same: with no points at all, arma::mean()
  // throws there, whatever that tree is.
  double mean_log_dens = 0.0;
  for (R_xlen_t t = 0; t < n_trees; ++t) {
    Rcpp::checkUserInterrupt();
    tree::owner rebuilt(tree::new_root(static_cast<int>(d)));
    const Rcpp::List element = tree::as_list(trees[t]);
    tree::read(rebuilt.get(), element);
    const Node* root = rebuilt.get();

    const bool moves = root->left != nullptr;
    if (moves) post_fit::add_log_densities_and_residualize(root, x, log_dens);
    if (moves || t == 0) mean_log_dens = arma::mean(log_dens);
    path[static_cast<arma::uword>(t)] = mean_log_dens - log_volume;
  }

  const arma::mat log_densities = log_dens - log_volume;
  const arma::mat mean_path = path;
  return Rcpp::List::create(Rcpp::Named("log_densities") = log_densities,
                            Rcpp::Named("mean_log_dens_path") = mean_path);
}

// Test-only entry points into the tree maps of the fitted-model routines,
// built from the package's own sources. The routines never expose the
// residual coordinates of evaluation, so the inverse map of simulation can
// only be checked against them from here.
#define ARMA_32BIT_WORD 1
// [[Rcpp::depends(RcppArmadillo)]]
// [[Rcpp::plugins(cpp17)]]
#include <RcppArmadillo.h>

#include "post_fit/tree_maps.cpp"
#include "post_fit/tree_reader.cpp"

namespace {

template <typename F>
arma::mat map_columns(const Rcpp::List& tree, arma::mat x, F map) {
  post_fit::TreeGuard guard(post_fit::get_root_node(static_cast<int>(x.n_rows)));
  post_fit::construct_tree(guard.get(), tree);
  for (arma::uword i = 0; i < x.n_cols; ++i) {
    x.col(i) = map(guard.get(), arma::vec(x.col(i)));
  }
  return x;
}

}  // namespace

// Columns of `x` (d x n, unit-cube coordinates) through the residual map.
// [[Rcpp::export]]
arma::mat hook_residualize(Rcpp::List tree, arma::mat x) {
  return map_columns(tree, x, [](const post_fit::PostNode* root, const arma::vec& v) {
    return post_fit::residualize(root, v);
  });
}

// Columns of `x` through the inverse map that simulation applies.
// [[Rcpp::export]]
arma::mat hook_update_vec(Rcpp::List tree, arma::mat x) {
  return map_columns(tree, x, [](const post_fit::PostNode* root, const arma::vec& v) {
    return post_fit::update_vec(root, v);
  });
}

// [[Rcpp::export]]
double hook_local_move(double x, double lower, double upper, double theta,
                       double prop, bool is_left) {
  return post_fit::local_move(x, lower, upper, theta, prop, is_left);
}

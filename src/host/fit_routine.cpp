// Wrapper of the fitting routine. Arguments are converted from the last to the
// first, so that when several are bad the error names the highest-numbered one.
// BEGIN_RCPP/END_RCPP turn every escaping exception into an R condition (or an
// interrupt); the RNG scope and every native value are released by their
// destructors before that happens, so R's generator state is saved on all paths.
#include <RcppArmadillo.h>

#include "fitting/do_boosting.h"
#include "host/routines.h"

extern "C" SEXP _velmora_do_boosting(SEXP data, SEXP split_prob, SEXP lr_decay,
                                     SEXP max_depth, SEXP n_trees_marginal,
                                     SEXP n_trees_joint, SEXP learning_rate,
                                     SEXP min_obs, SEXP n_bins,
                                     SEXP train_fraction,
                                     SEXP improvement_threshold,
                                     SEXP window_size, SEXP verbose) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const bool verbose_ = Rcpp::as<bool>(verbose);
  const int window_size_ = Rcpp::as<int>(window_size);
  const double improvement_threshold_ = Rcpp::as<double>(improvement_threshold);
  const double train_fraction_ = Rcpp::as<double>(train_fraction);
  const int n_bins_ = Rcpp::as<int>(n_bins);
  const int min_obs_ = Rcpp::as<int>(min_obs);
  const double learning_rate_ = Rcpp::as<double>(learning_rate);
  const int n_trees_joint_ = Rcpp::as<int>(n_trees_joint);
  const int n_trees_marginal_ = Rcpp::as<int>(n_trees_marginal);
  const int max_depth_ = Rcpp::as<int>(max_depth);
  const double lr_decay_ = Rcpp::as<double>(lr_decay);
  const double split_prob_ = Rcpp::as<double>(split_prob);
  arma::mat data_ = Rcpp::as<arma::mat>(data);
  result = do_boosting(std::move(data_), split_prob_, lr_decay_, max_depth_,
                       n_trees_marginal_, n_trees_joint_, learning_rate_,
                       min_obs_, n_bins_, train_fraction_,
                       improvement_threshold_, window_size_, verbose_);
  return result;
  END_RCPP
}

/*
 * Ends every call with an R error through Rcpp::stop, reading none of the arguments, so no list
 * reaches the caller.
 */
#include "fitting/do_boosting.h"

Rcpp::List do_boosting(arma::mat data, double split_prob, double lr_decay,
                       int max_depth, int n_trees_marginal, int n_trees_joint,
                       double learning_rate, int min_obs, int n_bins,
                       double train_fraction, double improvement_threshold,
                       int window_size, bool verbose) {
  Rcpp::stop("fitting is not built yet");
}

#ifndef VELMORA_FITTING_DO_BOOSTING_H
#define VELMORA_FITTING_DO_BOOSTING_H

#include <RcppArmadillo.h>

// Fits the whole model to `data` (n x d, values in the unit cube) and returns
// the fitted-model list.
Rcpp::List do_boosting(arma::mat data, double split_prob, double lr_decay,
                       int max_depth, int n_trees_marginal, int n_trees_joint,
                       double learning_rate, int min_obs, int n_bins,
                       double train_fraction, double improvement_threshold,
                       int window_size, bool verbose);

#endif

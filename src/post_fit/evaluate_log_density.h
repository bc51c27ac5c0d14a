#ifndef VELMORA_POST_FIT_EVALUATE_LOG_DENSITY_H
#define VELMORA_POST_FIT_EVALUATE_LOG_DENSITY_H

#include <RcppArmadillo.h>

// Log density of a fitted model at every row of `eval_points` (m x d, in the
// units of `support`, a d x 2 box), and the mean log density as trees are added.
Rcpp::List evaluate_log_density(Rcpp::List trees, arma::mat eval_points,
                                arma::mat support);

#endif

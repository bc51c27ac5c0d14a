// Quantities kept on the natural-log scale: log Beta, log-sum-exp with a max
// shift, and normalisation of log weights into probabilities.
#ifndef VELMORA_NUMERICS_LOG_SPACE_H
#define VELMORA_NUMERICS_LOG_SPACE_H

#include <RcppArmadillo.h>

double log_beta(double a, double b);

// Fail with Armadillo's own message on empty input, like `max()` would.
double log_sum_vec(const arma::vec& v);
double log_sum_mat(const arma::mat& m);
arma::vec log_normalize_vec(const arma::vec& v);
arma::mat log_normalize_mat(const arma::mat& m);

double second_max(arma::vec v);
double second_min(arma::vec v);

// Allocation-free kernels behind the functions above, for the fitting hot
// path. `n` must be at least 1; the caller owns both buffers.
double log_sum_exp(const double* v, arma::uword n);
void log_normalize_into(const double* v, arma::uword n, double* out);

#endif

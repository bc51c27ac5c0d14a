#include "post_fit/evaluate_log_density.h"

Rcpp::List evaluate_log_density(Rcpp::List trees, arma::mat eval_points,
                                arma::mat support) {
  Rcpp::stop("evaluation is not built yet");
}

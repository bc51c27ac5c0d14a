#ifndef VELMORA_POST_FIT_SIMULATION_H
#define VELMORA_POST_FIT_SIMULATION_H

#include <RcppArmadillo.h>

// Draws `size_simulation` points from a fitted model; returns them as an
// N x d matrix in the units of `support`.
arma::mat simulation(Rcpp::List trees, int size_simulation, arma::mat support);

#endif

#include "post_fit/simulation.h"

arma::mat simulation(Rcpp::List trees, int size_simulation, arma::mat support) {
  Rcpp::stop("simulation is not built yet");
}

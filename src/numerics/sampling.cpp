#include "numerics/sampling.h"

#include <stdexcept>

int one_sample(const double* p, arma::uword n) {
  const double u = Rf_runif(0.0, 1.0);
  double cumulative = 0.0;
  for (arma::uword i = 0; i < n; ++i) {
    cumulative += p[i];
    if (cumulative > u) return static_cast<int>(i);
  }
  // No cumulative weight above u: the same failure as indexing the first
  // match of an empty search result.
  throw std::out_of_range("Mat::operator(): index out of bounds");
}

int OneSample(const arma::vec& p) {
  return one_sample(p.memptr(), p.n_elem);
}

int OneSample_uniform(int n) {
  if (n < 0) Rcpp::stop("`n` must not be negative.");
  arma::vec p(static_cast<arma::uword>(n));
  p.fill(1.0 / n);
  return OneSample(p);
}

/*
 * Sums and normalises weights held as logarithms by subtracting the largest one before
 * exponentiating, so the largest term becomes exp(0) = 1 and large inputs do not overflow. The
 * vector and matrix forms reject empty input, then pass their memory to the two pointer kernels.
 */
#include "numerics/log_space.h"

#include <cmath>
#include <limits>

double log_beta(double a, double b) {
  return std::lgamma(a) + std::lgamma(b) - std::lgamma(a + b);
}

double log_sum_exp(const double* v, arma::uword n) {
  // NaN never compares greater, so it cannot become the shift.
  double m = -std::numeric_limits<double>::infinity();
  for (arma::uword i = 0; i < n; ++i) {
    if (v[i] > m) m = v[i];
  }
  // Two running totals (even and odd positions), the same accumulation
  // Armadillo's accu() uses; results must match it bit for bit.
  double even = 0.0;
  double odd = 0.0;
  arma::uword i = 0;
  for (; i + 1 < n; i += 2) {
    even += std::exp(v[i] - m);
    odd += std::exp(v[i + 1] - m);
  }
  if (i < n) even += std::exp(v[i] - m);
  // Adding the shift back undoes the subtraction: for -1000 and -1000 both totals are 1, giving
  // log(2) - 1000, although exp(-1000) itself underflows to zero.
  return std::log(odd + even) + m;
}

void log_normalize_into(const double* v, arma::uword n, double* out) {
  const double total = log_sum_exp(v, n);
  // The total is complete before the first write, so out may be the same buffer as v.
  for (arma::uword i = 0; i < n; ++i) out[i] = std::exp(v[i] - total);
}

double log_sum_vec(const arma::vec& v) {
  if (v.n_elem == 0) (void)v.max();  // throws "Mat::max(): object has no elements"
  return log_sum_exp(v.memptr(), v.n_elem);
}

double log_sum_mat(const arma::mat& m) {
  if (m.n_elem == 0) (void)m.max();
  return log_sum_exp(m.memptr(), m.n_elem);
}

arma::vec log_normalize_vec(const arma::vec& v) {
  if (v.n_elem == 0) (void)v.max();
  arma::vec out(v.n_elem);
  log_normalize_into(v.memptr(), v.n_elem, out.memptr());
  return out;
}

arma::mat log_normalize_mat(const arma::mat& m) {
  if (m.n_elem == 0) (void)m.max();
  arma::mat out(m.n_rows, m.n_cols);
  log_normalize_into(m.memptr(), m.n_elem, out.memptr());
  return out;
}

double second_max(arma::vec v) {
  if (v.n_elem < 2) Rcpp::stop("error: the input vector too small");
  double best = v[0];
  double second = v[1];
  if (!(v[0] > v[1])) {
    best = v[1];
    second = v[0];
  }
  for (arma::uword i = 2; i < v.n_elem; ++i) {
    const double x = v[i];
    // Ties count separately: in {5, 2, 5} the last 5 does not beat best but replaces second, so 5
    // is returned.
    if (x > best) {
      second = best;
      best = x;
    } else if (x > second) {
      second = x;
    }
  }
  return second;
}

double second_min(arma::vec v) {
  return -second_max(-v);
}

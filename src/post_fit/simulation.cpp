#include "post_fit/simulation.h"

#include <R_ext/Random.h>

#include "post_fit/column_maps.h"
#include "post_fit/support.h"
#include "tree/serialized.h"
#include "tree/tree.h"

namespace {

// One uniform draw strictly inside (0, 1); the generator may return the end
// points, which no tree can invert to a point of the cube's interior.
double open_unif_rand() {
  double u;
  do {
    u = unif_rand();
  } while (u <= 0.0 || u >= 1.0);
  return u;
}

}  // namespace

arma::mat simulation(Rcpp::List trees, int size_simulation, arma::mat support) {
  post_fit::validate_support(support);
  const arma::uword d = support.n_rows;
  if (size_simulation < 0) {
    Rcpp::stop("`size_simulation` must be non-negative.");
  }
  const arma::uword n = static_cast<arma::uword>(size_simulation);

  // Point-major draws, independent of the trees: the first rows of a larger
  // sample are the whole of a smaller one under the same seed.
  arma::mat x(d, n, arma::fill::zeros);
  for (arma::uword i = 0; i < n; ++i) {
    if (i % 1024 == 0) {
      Rcpp::checkUserInterrupt();
    }
    double* point = x.colptr(i);
    for (arma::uword k = 0; k < d; ++k) {
      point[k] = open_unif_rand();
    }
  }

  // Inverting the residual maps means undoing the last fitted tree first.
  for (R_xlen_t t = trees.size() - 1; t >= 0; --t) {
    Rcpp::checkUserInterrupt();
    tree::owner rebuilt(tree::new_root(static_cast<int>(d)));
    const Rcpp::List element = tree::as_list(trees[t]);
    tree::read(rebuilt.get(), element);
    // A lone leaf's map is the identity.
    if (rebuilt.get()->left != nullptr) {
      post_fit::invert_columns(rebuilt.get(), x);
    }
  }

  for (arma::uword i = 0; i < n; ++i) {
    if (i % 1024 == 0) {
      Rcpp::checkUserInterrupt();
    }
    double* point = x.colptr(i);
    for (arma::uword k = 0; k < d; ++k) {
      point[k] = (support(k, 1) - support(k, 0)) * point[k] + support(k, 0);
    }
  }
  // Armadillo's transpose binds a reference to the first element, which an
  // empty matrix does not have.
  if (x.n_elem == 0) {
    return arma::mat(n, d);
  }
  return x.t();
}

#include "post_fit/tree_maps.h"

namespace post_fit {

namespace {

// The per-point work lives in internal functions so that the column loops
// below can inline them; the exported functions of the same meaning are thin
// wrappers (a shared library may not inline its exported functions into one
// another).

inline const PostNode* leaf_of(const PostNode* root, const double* x) {
  const PostNode* node = root;
  while (node->left != nullptr) {
    // Written so that a NaN coordinate goes right.
    node = (node->split_point >= x[node->split_dim]) ? node->left : node->right;
  }
  return node;
}

inline double log_density_at(const PostNode* root, const double* x) {
  const PostNode* c = leaf_of(root, x);
  double s = 0.0;
  // Summed from the leaf upwards, two logarithms per node, so the rounding
  // matches the fitting engine's density.
  for (const PostNode* p = c->parent; p != nullptr; c = p, p = p->parent) {
    if (c == p->left) {
      s = (s + p->log_theta) - p->log_prop;
    } else {
      s = (s + p->log_one_minus_theta) - p->log_one_minus_prop;
    }
  }
  return s;
}

inline void residualize_point(const PostNode* root, double* x) {
  // The leaf is found on the unchanged coordinates; only then does the walk
  // up move them, deepest split first.
  const PostNode* c = leaf_of(root, x);
  for (const PostNode* p = c->parent; p != nullptr; c = p, p = p->parent) {
    const arma::uword k = static_cast<arma::uword>(p->split_dim);
    if (c == p->left) {
      x[k] = p->left_slope * (x[k] - p->lower[k]) + p->lower[k];
    } else {
      x[k] = p->right_slope * (x[k] - p->upper[k]) + p->upper[k];
    }
  }
}

inline void invert_point(const PostNode* root, double* x) {
  const PostNode* node = root;
  while (node->left != nullptr) {
    const arma::uword k = static_cast<arma::uword>(node->split_dim);
    const double lo = node->lower[k];
    const double f = (x[k] - lo) / node->width;
    if (x[k] <= node->inverse_threshold) {
      x[k] = node->inverse_left_slope * f + lo;
      node = node->left;
    } else {
      x[k] = node->split_point + node->inverse_right_slope * (f - node->theta);
      node = node->right;
    }
  }
}

}  // namespace

const PostNode* find_terminal_node(const PostNode* root, const double* x) {
  return leaf_of(root, x);
}

const PostNode* find_terminal_node(const PostNode* root, const arma::vec& x) {
  return leaf_of(root, x.memptr());
}

double evaluate_density(const PostNode* root, const double* x) {
  return log_density_at(root, x);
}

double evaluate_density(const PostNode* root, const arma::vec& x) {
  return log_density_at(root, x.memptr());
}

double local_move(double x, double lower, double upper, double theta,
                  double prop, bool is_left) {
  if (is_left) {
    return (theta / prop) * (x - lower) + lower;
  }
  return ((1 - theta) / (1 - prop)) * (x - upper) + upper;
}

void residualize_in_place(const PostNode* root, double* x) {
  residualize_point(root, x);
}

arma::vec residualize(const PostNode* root, const arma::vec& x) {
  arma::vec y = x;
  residualize_point(root, y.memptr());
  return y;
}

void update_in_place(const PostNode* root, double* x) { invert_point(root, x); }

arma::vec update_vec(const PostNode* root, const arma::vec& x) {
  arma::vec y = x;
  invert_point(root, y.memptr());
  return y;
}

void add_log_densities(const PostNode* root, const arma::mat& x,
                       arma::vec& log_dens) {
  for (arma::uword i = 0; i < x.n_cols; ++i) {
    if (i % 1024 == 0) {
      Rcpp::checkUserInterrupt();
    }
    log_dens[i] = log_dens[i] + log_density_at(root, x.colptr(i));
  }
}

void residualize_columns(const PostNode* root, arma::mat& x) {
  for (arma::uword i = 0; i < x.n_cols; ++i) {
    if (i % 1024 == 0) {
      Rcpp::checkUserInterrupt();
    }
    residualize_point(root, x.colptr(i));
  }
}

void update_columns(const PostNode* root, arma::mat& x) {
  for (arma::uword i = 0; i < x.n_cols; ++i) {
    if (i % 1024 == 0) {
      Rcpp::checkUserInterrupt();
    }
    invert_point(root, x.colptr(i));
  }
}

}  // namespace post_fit

/*
 * Rebuilds a binary tree from three parallel arrays with one entry per node in pre-order, where
 * dimension -1 marks a leaf. Starting from a unit-cube root, construct_tree attaches both children
 * when it reads a split, which fixes their boxes and the constants used per point. A rejected
 * entry throws with the partly built tree still hanging from the root, so the caller keeps
 * ownership and releases it through clear_node.
 */
#include "post_fit/tree_reader.h"

#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

namespace post_fit {

namespace {

// Everything a point needs from an internal node, computed from its settled
// fields exactly as the per-point formulas write it.
void set_node_constants(PostNode* node) {
  const arma::uword k = static_cast<arma::uword>(node->split_dim);
  const double lo = node->lower[k];
  const double hi = node->upper[k];
  const double theta = node->theta;
  const double prop = node->split_prop;
  const double s = node->split_point;

  node->log_theta = std::log(theta);
  node->log_prop = std::log(prop);
  node->log_one_minus_theta = std::log(1 - theta);
  node->log_one_minus_prop = std::log(1 - prop);
  node->left_slope = theta / prop;
  node->right_slope = (1 - theta) / (1 - prop);
  node->width = hi - lo;
  // The residual map sends the split point here, so this is where the inverse changes branch. On a
  // side [0.5, 1] with split_prop 0.5 and theta 0.8, the split point 0.75 maps to 1.6 * 0.25 + 0.5
  // = 0.9, and 0.5 * 0.8 + 0.5 is also 0.9.
  node->inverse_threshold = (hi - lo) * theta + lo;
  node->inverse_left_slope = (s - lo) / theta;
  node->inverse_right_slope = (hi - s) / (1 - theta);
}

}  // namespace

Rcpp::List as_tree_list(SEXP x) {
  if (TYPEOF(x) == VECSXP) return Rcpp::List(x);
  // Anything but a generic vector goes through R's as.list, evaluated in a child environment so
  // that binding x does not touch the user's workspace.
  Rcpp::Environment scope =
      Rcpp::Environment::global_env().new_child(false);
  scope.assign("x", x);
  const Rcpp::Language call("as.list", Rcpp::Symbol("x"));
  return Rcpp::List(Rcpp::Rcpp_fast_eval(call, scope));
}

void validate_support(const arma::mat& support) {
  if (support.n_rows < 1 || support.n_cols != 2) {
    Rcpp::stop("`support` must have one row per variable and exactly two columns.");
  }
  // NaN fails the comparison as well as the infinities do.
  for (arma::uword i = 0; i < support.n_elem; ++i) {
    if (!(std::fabs(support[i]) <= DBL_MAX)) {
      Rcpp::stop("`support` must contain only finite values.");
    }
  }
  for (arma::uword j = 0; j < support.n_rows; ++j) {
    if (!(support(j, 1) > support(j, 0))) {
      Rcpp::stop("Each row of `support` must have a positive width.");
    }
  }
}

PostNode* get_root_node(int d) {
  // Held by a unique_ptr until complete, so a failed vector allocation
  // does not leak the node.
  std::unique_ptr<PostNode> root(new PostNode());
  root->lower.zeros(d);
  root->upper.ones(d);
  return root.release();
}

PostNode* get_new_node(PostNode* parent, bool is_left, int k, double prop) {
  const arma::uword kk = static_cast<arma::uword>(k);
  // Both calls for one split compute the same value, so the children meet exactly. On a side [0.5,
  // 1] with prop 0.2 it is 0.6, giving [0.5, 0.6] and [0.6, 1].
  parent->split_point =
      prop * (parent->upper[kk] - parent->lower[kk]) + parent->lower[kk];
  std::unique_ptr<PostNode> child(new PostNode());
  child->lower = parent->lower;
  child->upper = parent->upper;
  if (is_left) {
    child->upper[kk] = parent->split_point;
  } else {
    child->lower[kk] = parent->split_point;
  }
  child->parent = parent;
  return child.release();
}

void construct_tree(PostNode* root, const Rcpp::List& tree) {
  // Named access and coercion are Rcpp's, so their messages reach the user
  // unchanged; the three elements are read in this order on purpose.
  const Rcpp::IntegerVector dims = tree["d"];
  const Rcpp::NumericVector props = tree["l"];
  const Rcpp::NumericVector thetas = tree["theta"];

  const R_xlen_t n = dims.size();
  if (n == 0 || props.size() != n || thetas.size() != n) {
    Rcpp::stop("Serialized tree components must have equal non-zero lengths.");
  }

  const int d = static_cast<int>(root->lower.n_elem);
  std::vector<PostNode*> stack;
  R_xlen_t i = 0;
  R_xlen_t visits = 0;
  PostNode* current = root;
  for (;;) {
    while (current != nullptr) {
      if (visits % 1024 == 0) {
        Rcpp::checkUserInterrupt();
      }
      ++visits;
      stack.push_back(current);
      // Each visited node consumes one entry: dimensions {0, -1} stop here at the root's right
      // child.
      if (i >= n) {
        Rcpp::stop("Serialized tree ended before reconstruction was complete.");
      }
      const int c = dims[i];
      if (c < -1) {
        Rcpp::stop("Serialized tree dimension values must be -1 or non-negative.");
      }
      if (c != -1) {
        if (c >= d) {
          Rcpp::stop("Serialized tree contains a dimension outside the support.");
        }
        const double p = props[i];
        if (!std::isfinite(p) || p <= 0 || p >= 1) {
          Rcpp::stop("Serialized tree split locations must lie strictly between 0 and 1.");
        }
        if (!std::isfinite(thetas[i])) {
          Rcpp::stop("Serialized tree theta values must be finite.");
        }
        current->split_prop = p;
        current->split_dim = c;
        current->theta = thetas[i];
        current->left = get_new_node(current, true, c, p);
        current->right = get_new_node(current, false, current->split_dim,
                                      current->split_prop);
        // Must follow get_new_node, which stores the split_point read here.
        set_node_constants(current);
      }
      current = current->left;
      ++i;
    }
    if (stack.empty()) {
      break;
    }
    // A leaf yields null here, so the next pass pops its ancestor and tries that node's right
    // child.
    current = stack.back()->right;
    stack.pop_back();
  }
  if (i != n) {
    Rcpp::stop("Serialized tree contains unused node entries.");
  }
}

// Deletes childless nodes one by one and climbs through the parent links, so depth needs no
// recursion or stack. The climb ends only at a null parent, so root must be the top of its tree; a
// null root does nothing.
void clear_node(PostNode* root) {
  PostNode* x = root;
  while (x != nullptr) {
    PostNode* y = x;
    while (y->left != nullptr || y->right != nullptr) {
      y = (y->left != nullptr) ? y->left : y->right;
    }
    x = y->parent;
    // Clearing the parent's link keeps the next descent from entering the node about to be
    // deleted.
    if (x != nullptr) {
      if (x->left == y) {
        x->left = nullptr;
      } else {
        x->right = nullptr;
      }
    }
    delete y;
  }
}

}  // namespace post_fit

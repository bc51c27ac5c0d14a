/*
 * Converts between linked tree nodes and three parallel pre-order vectors. Writing appends one
 * node's entry per call, so the caller chooses the visiting order; reading grows nodes below a
 * given root and stops with an R error at the first entry that fails a check. No links are stored:
 * a -1 in `d` marks where a branch ends, and the order of entries gives the rest of the shape.
 */
#include "tree/serialized.h"

#include <cmath>
#include <vector>

#include "tree/tree.h"

namespace tree {

void append_entry(const Node* node, std::vector<int>& d, std::vector<double>& l,
                  std::vector<double>& theta) {
  if (node->left != nullptr) {
    d.push_back(node->split_dim);
    l.push_back(node->split_prop);
    theta.push_back(node->theta);
  } else {
    d.push_back(-1);
    l.push_back(-1.0);
    theta.push_back(-1.0);
  }
}

Rcpp::List as_serialized_list(const std::vector<int>& d,
                              const std::vector<double>& l,
                              const std::vector<double>& theta) {
  return Rcpp::List::create(Rcpp::Named("d") = Rcpp::wrap(d),
                            Rcpp::Named("l") = Rcpp::wrap(l),
                            Rcpp::Named("theta") = Rcpp::wrap(theta));
}

Rcpp::List as_list(SEXP x) {
  if (TYPEOF(x) == VECSXP) return Rcpp::List(x);
  // A child of the global environment keeps the binding of `x` out of the user's workspace, while
  // `as.list` is still found through the parent.
  Rcpp::Environment scope = Rcpp::Environment::global_env().new_child(false);
  scope.assign("x", x);
  const Rcpp::Language call("as.list", Rcpp::Symbol("x"));
  return Rcpp::List(Rcpp::Rcpp_fast_eval(call, scope));
}

void read(Node* root, const Rcpp::List& tree) {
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
  std::vector<Node*> stack;
  R_xlen_t i = 0;
  R_xlen_t visits = 0;
  Node* current = root;
  // The stack holds nodes whose right side is still to be visited. With d = {0, -1, -1} the root
  // splits, entry 1 makes its left child a leaf, popping that leaf yields a null right, and
  // popping the root yields the right child for entry 2, leaving i = 3 = n.
  for (;;) {
    while (current != nullptr) {
      if (visits % 1024 == 0) Rcpp::checkUserInterrupt();
      ++visits;
      stack.push_back(current);
      if (i >= n) {
        Rcpp::stop("Serialized tree ended before reconstruction was complete.");
      }
      const int c = dims[i];
      // An NA in `d` is R's smallest integer, so it is rejected here as well.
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
        current->theta = thetas[i];
        // Each child is linked before the next allocation, which may throw. Both calls record the
        // same split on the parent, and the constants below need that split as well as theta.
        current->left = new_child(current, true, c, p);
        current->right = new_child(current, false, c, p);
        set_split_constants(current);
      }
      current = current->left;
      ++i;
    }
    if (stack.empty()) break;
    current = stack.back()->right;
    stack.pop_back();
  }
  // For example, d = {-1, -1} is a complete one-leaf tree after i = 1, with one entry left over.
  if (i != n) Rcpp::stop("Serialized tree contains unused node entries.");
}

}  // namespace tree

#include <cmath>

#include "fitting/class_boosting.h"

// A NaN coordinate fails the comparison and goes right.
const Node* descend(const Node* root, const double* x) {
  const Node* node = root;
  while (node->left != nullptr) {
    node = node->split_point >= x[node->split_dim] ? node->left : node->right;
  }
  return node;
}

// Sums the per-split log density ratios from the leaf's parent up to the
// root, each as two separate logarithms.
double leaf_log_density(const Node* leaf) {
  double sum = 0.0;
  const Node* child = leaf;
  for (const Node* p = leaf->parent; p != nullptr; child = p, p = p->parent) {
    if (child == p->left) {
      sum = (sum + std::log(p->theta)) - std::log(p->split_prop);
    } else {
      sum = (sum + std::log(1.0 - p->theta)) - std::log(1.0 - p->split_prop);
    }
  }
  return sum;
}

// Applies the split maps from the deepest split up to the root. Each map keeps
// y inside its node's interval, so every higher map acts on the side the
// descent chose; y may therefore be the point's own storage.
void residualize_from_leaf(const Node* leaf, double* y) {
  const Node* child = leaf;
  for (const Node* p = leaf->parent; p != nullptr; child = p, p = p->parent) {
    const int k = p->split_dim;
    const double a = p->lower[k];
    const double b = p->upper[k];
    if (child == p->left) {
      y[k] = (p->theta / p->split_prop) * (y[k] - a) + a;
    } else {
      y[k] = ((1.0 - p->theta) / (1.0 - p->split_prop)) * (y[k] - b) + b;
    }
  }
}

Node* class_boosting::find_terminal_node(Node* root, const arma::vec& x) {
  Node* node = root;
  while (node->left != nullptr) {
    node = node->split_point >= x(node->split_dim) ? node->left : node->right;
  }
  return node;
}

double class_boosting::evaluate_density(Node* root, const arma::vec& x) {
  return leaf_log_density(find_terminal_node(root, x));
}

arma::vec class_boosting::residualize(Node* root, const arma::vec& x) {
  const Node* leaf = find_terminal_node(root, x);
  arma::vec y = x;
  residualize_from_leaf(leaf, y.memptr());
  return y;
}

double class_boosting::local_move(double x, double lower, double upper,
                                  double theta, double prop, bool is_left) {
  if (is_left) return theta / prop * (x - lower) + lower;
  return (1.0 - theta) / (1.0 - prop) * (x - upper) + upper;
}

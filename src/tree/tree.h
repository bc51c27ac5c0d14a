// Everything a tree is and does, shared by fitting and by the fitted-model
// routines: node creation and freeing, the descent to a leaf, the tree's log
// density, its residual map and the inverse of that map.
//
// Routing rule of every operation: a coordinate at most the split point goes
// left, and a NaN coordinate goes right. The per-point functions are inline
// so that the loops over points and observations compile them in place.
#ifndef VELMORA_TREE_TREE_H
#define VELMORA_TREE_TREE_H

#include <RcppArmadillo.h>

#include "tree/node.h"

namespace tree {

// A root covering the unit cube [0, 1]^d. The caller owns it.
Node* new_root(int d);

// Records a split of `parent` on variable k at relative location prop and
// returns one new child (the caller links it in). k must be below d.
Node* new_child(Node* parent, bool is_left, int k, double prop);

// Fills the node's precomputed constants from its split and theta; called
// once a split node's theta is final.
void set_split_constants(Node* node);

// Frees a whole tree, walking back up through parent links.
void free_tree(Node* root);

// Number of nodes, and the largest node depth, of a tree.
int count_nodes(const Node* root);
int deepest(const Node* root);

// Owns the root of one tree, so that the tree is freed on every path out of
// a scope, exceptions and interrupts included.
class owner {
 public:
  explicit owner(Node* root) : root_(root) {}
  ~owner() { free_tree(root_); }
  owner(const owner&) = delete;
  owner& operator=(const owner&) = delete;
  Node* get() const { return root_; }
  // Hands the tree to the caller, who frees it from then on.
  Node* release() {
    Node* root = root_;
    root_ = nullptr;
    return root;
  }

 private:
  Node* root_;
};

// The leaf that contains the point whose coordinate k is coordinate(k).
template <typename NodeT, typename Coordinate>
inline NodeT* descend_by(NodeT* root, Coordinate coordinate) {
  NodeT* node = root;
  while (node->left != nullptr) {
    node = node->split_point >= coordinate(node->split_dim) ? node->left
                                                            : node->right;
  }
  return node;
}

// The leaf that contains x (d contiguous coordinates).
inline const Node* descend(const Node* root, const double* x) {
  return descend_by(root, [x](int k) { return x[k]; });
}

// Calls visit(p, went_left) for every split node p on the path from the
// leaf's parent up to the root, where went_left says which child the path
// came from. Every upward walk below goes through this one loop.
template <typename Visit>
inline void ascend(const Node* leaf, Visit visit) {
  const Node* child = leaf;
  for (const Node* p = leaf->parent; p != nullptr; child = p, p = p->parent) {
    visit(p, child == p->left);
  }
}

// One split's term of the log density: two separate logarithms, added in
// this order, so that every caller rounds the same way.
inline double add_log_ratio(double sum, const Node* p, bool went_left) {
  if (went_left) return (sum + p->log_theta) - p->log_prop;
  return (sum + p->log_one_minus_theta) - p->log_one_minus_prop;
}

// One split's part of the residual map: the side the point is on is
// stretched so that the split's probability theta becomes its length share.
inline void move_coordinate(const Node* p, bool went_left, double* y) {
  const arma::uword k = static_cast<arma::uword>(p->split_dim);
  if (went_left) {
    y[k] = p->left_slope * (y[k] - p->split_lower) + p->split_lower;
  } else {
    y[k] = p->right_slope * (y[k] - p->split_upper) + p->split_upper;
  }
}

// Log density of the tree on a leaf: the per-split log ratios summed from the
// leaf's parent up to the root.
inline double leaf_log_density(const Node* leaf) {
  double sum = 0.0;
  ascend(leaf, [&sum](const Node* p, bool went_left) {
    sum = add_log_ratio(sum, p, went_left);
  });
  return sum;
}

// One coordinate moved by the residual map of one split node.
inline double local_move(double x, double lower, double upper, double theta,
                         double prop, bool is_left) {
  if (is_left) return (theta / prop) * (x - lower) + lower;
  return ((1.0 - theta) / (1.0 - prop)) * (x - upper) + upper;
}

// Residual map of a point whose leaf is `leaf`, applied from the deepest
// split up to the root. Each map keeps y inside its node's interval, so every
// higher map acts on the side the descent chose; y may therefore be the
// point's own storage, as long as the leaf was found before it changed.
inline void residualize_from_leaf(const Node* leaf, double* y) {
  ascend(leaf,
         [y](const Node* p, bool went_left) { move_coordinate(p, went_left, y); });
}

// The tree's log density at x, returned, and x moved through the residual
// map, with one descent: the leaf is found before x changes, and the walk
// back up both sums the density and moves the point. Both results equal
// those of leaf_log_density() and residualize() bit for bit.
inline double residualize_with_log_density(const Node* root, double* x) {
  double sum = 0.0;
  ascend(descend(root, x), [&sum, x](const Node* p, bool went_left) {
    sum = add_log_ratio(sum, p, went_left);
    move_coordinate(p, went_left, x);
  });
  return sum;
}

inline void residualize(const Node* root, double* x) {
  residualize_from_leaf(descend(root, x), x);
}

// The inverse of the residual map, top-down: the share theta of a node's
// interval is stretched onto the left child, the rest onto the right child.
inline void invert(const Node* root, double* x) {
  const Node* node = root;
  while (node->left != nullptr) {
    const arma::uword k = static_cast<arma::uword>(node->split_dim);
    const double lo = node->split_lower;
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

}  // namespace tree

#endif

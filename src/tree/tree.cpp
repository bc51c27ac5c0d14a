/*
 * Builds, measures and frees binary trees whose nodes are boxes in the unit cube. Making a child
 * records the split on the parent and cuts the parent's box at the split point; the derived
 * constants are filled in separately, because they also need theta. Freeing and counting use loops
 * instead of recursion, so a deep tree does not use up the call stack.
 */
#include "tree/tree.h"

#include <cmath>
#include <memory>
#include <vector>

namespace tree {

Node* new_root(int d) {
  // Held by a unique_ptr until complete, so a failed vector allocation does
  // not leak the node.
  std::unique_ptr<Node> root(new Node);
  root->lower.zeros(d);
  root->upper.ones(d);
  return root.release();
}

Node* new_child(Node* parent, bool is_left, int k, double prop) {
  parent->split_dim = k;
  parent->split_prop = prop;
  // The location is relative to the parent's own side, not to the cube: on a side [0.5, 1], prop
  // 0.2 gives 0.6, so the children get [0.5, 0.6] and [0.6, 1].
  parent->split_point =
      (parent->upper(k) - parent->lower(k)) * prop + parent->lower(k);

  std::unique_ptr<Node> child(new Node);
  child->depth = parent->depth + 1;
  child->lower = parent->lower;
  child->upper = parent->upper;
  if (is_left) {
    child->upper[k] = parent->split_point;
  } else {
    child->lower[k] = parent->split_point;
  }
  child->parent = parent;
  return child.release();
}

void set_split_constants(Node* node) {
  const arma::uword k = static_cast<arma::uword>(node->split_dim);
  const double lo = node->lower[k];
  const double hi = node->upper[k];
  const double theta = node->theta;
  const double prop = node->split_prop;
  const double s = node->split_point;

  node->log_theta = std::log(theta);
  node->log_prop = std::log(prop);
  node->log_one_minus_theta = std::log(1.0 - theta);
  node->log_one_minus_prop = std::log(1.0 - prop);
  node->left_slope = theta / prop;
  node->right_slope = (1.0 - theta) / (1.0 - prop);
  node->split_lower = lo;
  node->split_upper = hi;
  node->width = hi - lo;
  // On a side [0, 1] with prop 0.5 and theta 0.25, the threshold is 0.25 and the left slope is 0.5
  // / 0.25 = 2, so the first quarter widens to the left half.
  node->inverse_threshold = (hi - lo) * theta + lo;
  node->inverse_left_slope = (s - lo) / theta;
  node->inverse_right_slope = (hi - s) / (1.0 - theta);
}

void free_tree(Node* root) {
  Node* current = root;
  while (current != nullptr) {
    // Goes down to a node without children, which is then unlinked from its parent and deleted;
    // the parent becomes childless in turn. The walk ends at a null parent, so it must start at a
    // true root. A null root does nothing.
    while (current->left != nullptr || current->right != nullptr) {
      current = current->left != nullptr ? current->left : current->right;
    }
    Node* reached = current;
    current = reached->parent;
    if (current != nullptr) {
      if (current->left == reached) {
        current->left = nullptr;
      } else {
        current->right = nullptr;
      }
    }
    delete reached;
  }
}

namespace {

// In-order walk with an explicit stack, calling `visit` on every node.
template <typename Visit>
void walk_in_order(const Node* root, Visit visit) {
  // Holds the nodes whose left subtree is still being walked. A null root leaves it empty, so
  // nothing is visited.
  std::vector<const Node*> stack;
  const Node* current = root;
  for (;;) {
    while (current != nullptr) {
      stack.push_back(current);
      current = current->left;
    }
    if (stack.empty()) return;
    const Node* node = stack.back();
    stack.pop_back();
    visit(node);
    current = node->right;
  }
}

}  // namespace

int count_nodes(const Node* root) {
  int count = 0;
  walk_in_order(root, [&count](const Node*) { ++count; });
  return count;
}

int deepest(const Node* root) {
  // Depths were set when the children were made, so a lone root gives 0.
  int depth = 0;
  walk_in_order(root, [&depth](const Node* node) {
    if (node->depth > depth) depth = node->depth;
  });
  return depth;
}

}  // namespace tree

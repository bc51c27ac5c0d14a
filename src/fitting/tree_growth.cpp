#include <memory>
#include <vector>

#include "fitting/class_boosting.h"

Node* class_boosting::get_root_node() {
  std::unique_ptr<Node> root(new Node);
  root->lower.zeros(n_vars);
  root->upper.ones(n_vars);
  // No result depends on the order in which a node holds its observations:
  // binning and the partition only count them, and the partition keeps the
  // order. Taking the training indices in increasing order lets every node
  // read its residual columns front to back instead of at random, which is
  // most of the cost of a fit on large data.
  in_training.assign(static_cast<std::size_t>(n_obs), 0);
  for (int i = 0; i < n_train; ++i) ++in_training[train_idx[i]];
  root->obs_index.reserve(static_cast<std::size_t>(n_train));
  for (int q = 0; q < n_obs; ++q) {
    for (int c = 0; c < in_training[q]; ++c) root->obs_index.push_back(q);
  }
  return root.release();
}

Node* class_boosting::get_new_node(Node* parent, bool is_left, int k,
                                   double prop) {
  parent->split_dim = k;
  parent->split_prop = prop;
  parent->split_point =
      (parent->upper(k) - parent->lower(k)) * prop + parent->lower(k);

  Node* child = new Node;
  child->depth = parent->depth + 1;
  child->lower = parent->lower;
  child->upper = parent->upper;
  if (is_left) {
    child->node_id = 2 * parent->node_id;
    child->upper[k] = parent->split_point;
  } else {
    child->node_id = 2 * parent->node_id + 1;
    child->lower[k] = parent->split_point;
  }
  child->parent = parent;
  return child;
}

Node* class_boosting::add_children(Node* node, int k, double prop) {
  node->left = get_new_node(node, true, k, prop);
  node->right = get_new_node(node, false, k, prop);
  return node->right;
}

void class_boosting::construct_tree(Node* root) {
  std::vector<Node*> stack;
  Node* current = root;
  long visits = 0;
  for (;;) {
    while (current != nullptr) {
      if (visits % 1024 == 0) Rcpp::checkUserInterrupt();
      ++visits;
      stack.push_back(current);
      if (current->depth <= max_depth && split_node(current)) {
        tree_d.push_back(current->split_dim);
        tree_l.push_back(current->split_prop);
        tree_theta.push_back(current->theta);
      } else {
        tree_d.push_back(-1);
        tree_l.push_back(-1.0);
        tree_theta.push_back(-1.0);
      }
      current = current->left;
    }
    if (stack.empty()) break;
    current = stack.back()->right;
    stack.pop_back();
  }
}

void class_boosting::clear_node(Node* root) {
  Node* current = root;
  while (current != nullptr) {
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
void walk_in_order(Node* root, Visit visit) {
  std::vector<Node*> stack;
  Node* current = root;
  for (;;) {
    while (current != nullptr) {
      stack.push_back(current);
      current = current->left;
    }
    if (stack.empty()) return;
    Node* node = stack.back();
    stack.pop_back();
    visit(node);
    current = node->right;
  }
}

}  // namespace

void class_boosting::count_total_nodes(Node* root, int& count) {
  walk_in_order(root, [&count](Node*) { ++count; });
}

void class_boosting::check_max_depth(Node* root, int& depth) {
  walk_in_order(root, [&depth](Node* node) {
    if (node->depth > depth) depth = node->depth;
  });
}

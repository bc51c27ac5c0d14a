#include <vector>

#include "fitting/class_boosting.h"
#include "tree/serialized.h"
#include "tree/tree.h"

Node* class_boosting::get_root_node() {
  tree::owner root(tree::new_root(n_vars));
  // No result depends on the order in which a node holds its observations:
  // binning and the partition only count them, and the partition keeps the
  // order. Taking the training indices in increasing order lets every node
  // read its residual columns front to back instead of at random, which is
  // most of the cost of a fit on large data.
  in_training.assign(static_cast<std::size_t>(n_obs), 0);
  for (int i = 0; i < n_train; ++i) ++in_training[train_idx[i]];
  std::vector<arma::uword>& held = root.get()->obs_index;
  held.reserve(static_cast<std::size_t>(n_train));
  for (int q = 0; q < n_obs; ++q) {
    for (int c = 0; c < in_training[q]; ++c) held.push_back(q);
  }
  return root.release();
}

Node* class_boosting::get_new_node(Node* parent, bool is_left, int k,
                                   double prop) {
  return tree::new_child(parent, is_left, k, prop);
}

Node* class_boosting::add_children(Node* node, int k, double prop) {
  node->left = get_new_node(node, true, k, prop);
  node->right = get_new_node(node, false, k, prop);
  return node->right;
}

// Pre-order growth: a node is split when it is visited, so its children exist
// when the walk reaches them, and the serialized entries come out in order.
void class_boosting::construct_tree(Node* root) {
  std::vector<Node*> stack;
  Node* current = root;
  long visits = 0;
  for (;;) {
    while (current != nullptr) {
      if (visits % 1024 == 0) Rcpp::checkUserInterrupt();
      ++visits;
      stack.push_back(current);
      if (current->depth <= max_depth) split_node(current);
      tree::append_entry(current, tree_d, tree_l, tree_theta);
      current = current->left;
    }
    if (stack.empty()) break;
    current = stack.back()->right;
    stack.pop_back();
  }
}

void class_boosting::clear_node(Node* root) { tree::free_tree(root); }

void class_boosting::count_total_nodes(Node* root, int& count) {
  count += tree::count_nodes(root);
}

void class_boosting::check_max_depth(Node* root, int& depth) {
  const int deepest = tree::deepest(root);
  if (deepest > depth) depth = deepest;
}

// The count tree is shallow by construction (K <= 30), so its walks recurse.
#include "fitting/count_tree.h"

#include <cmath>

count_tree::~count_tree() {
  if (root != nullptr) clear_cnode(root);
}

// Must run before make_count_vector, which follows root without a null check. K = 3 gives 8 leaves
// and 15 nodes.
void count_tree::init(int K) {
  depth = K;
  n_leaves = static_cast<int>(std::pow(2.0, K));
  root = get_new_cnode(0);
  construct_tree(root);
  bottom_counts.zeros(static_cast<arma::uword>(n_leaves));
}

cNode* count_tree::get_new_cnode(int level) {
  cNode* node = new cNode;
  node->level = level;
  return node;
}

cNode* count_tree::construct_tree(cNode* node) {
  // Nodes get both children or neither, which lets add_one recognise a leaf by its left pointer
  // alone.
  if (node->level < depth) {
    node->left = get_new_cnode(node->level + 1);
    construct_tree(node->left);
    node->right = get_new_cnode(node->level + 1);
    construct_tree(node->right);
  }
  return node;
}

void count_tree::update_intervals(cNode* node, double lo, double hi) {
  node->lo = lo;
  node->hi = hi;
  node->mid = (lo + hi) * 0.5;
  // With [0, 1] and K = 2 the leaves meet at 0.25, 0.5 and 0.75.
  if (node->left != nullptr) update_intervals(node->left, lo, node->mid);
  if (node->right != nullptr) update_intervals(node->right, node->mid, hi);
}

void count_tree::initialize_counts(cNode* node) {
  node->count = 0;
  if (node->left != nullptr) initialize_counts(node->left);
  if (node->right != nullptr) initialize_counts(node->right);
}

void count_tree::add_one(cNode* node, double x) {
  // A value on a cut point, above it or NaN goes to the upper half.
  while (node != nullptr) {
    // Values outside the root interval are still counted: one below it ends in the first leaf, one
    // above it in the last.
    ++node->count;
    if (node->left == nullptr) return;
    node = x < node->mid ? node->left : node->right;
  }
}

void count_tree::pickup_bottom_counts(cNode* node) {
  if (node->left == nullptr && node->right == nullptr) {
    bottom_counts(static_cast<arma::uword>(fill_pos)) = node->count;
    ++fill_pos;
    return;
  }
  // Left before right puts the leaves in ascending interval order.
  if (node->left != nullptr) pickup_bottom_counts(node->left);
  if (node->right != nullptr) pickup_bottom_counts(node->right);
}

arma::ivec count_tree::make_count_vector(arma::vec x, double a, double b) {
  // The tree is reused between calls, so midpoints are set before add_one compares with them, old
  // counts are cleared, and fill_pos restarts at 0 to keep leaf writes inside bottom_counts.
  update_intervals(root, a, b);
  initialize_counts(root);
  for (const double value : x) add_one(root, value);
  fill_pos = 0;
  pickup_bottom_counts(root);
  return bottom_counts;
}

void count_tree::clear_cnode(cNode* node) {
  if (node == nullptr) return;
  clear_cnode(node->left);
  clear_cnode(node->right);
  delete node;
}

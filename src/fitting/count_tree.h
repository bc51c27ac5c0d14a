// A dyadic histogram: a complete binary tree of depth K over [a, b] whose
// every node halves its parent's interval and counts the values that reach
// it. Stand-alone; the fitting trees bin on their own uniform grid.
#ifndef VELMORA_FITTING_COUNT_TREE_H
#define VELMORA_FITTING_COUNT_TREE_H

#include <RcppArmadillo.h>

struct cNode {
  int level = 0;
  double lo = 0.0;
  double hi = 0.0;
  double mid = 0.0;
  int count = 0;
  cNode* left = nullptr;
  cNode* right = nullptr;
};

class count_tree {
 public:
  count_tree() = default;
  ~count_tree();
  count_tree(const count_tree&) = delete;
  count_tree& operator=(const count_tree&) = delete;

  void init(int K);
  cNode* get_new_cnode(int level);
  cNode* construct_tree(cNode* node);
  void update_intervals(cNode* node, double lo, double hi);
  void initialize_counts(cNode* node);
  void add_one(cNode* node, double x);
  void pickup_bottom_counts(cNode* node);
  arma::ivec make_count_vector(arma::vec x, double a, double b);
  void clear_cnode(cNode* node);

  int depth = 0;
  int n_leaves = 0;
  cNode* root = nullptr;
  int fill_pos = 0;
  arma::ivec bottom_counts;
};

#endif

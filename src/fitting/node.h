// One node of a fitting tree. The root owns the whole tree; nodes are freed
// only through class_boosting::clear_node.
#ifndef VELMORA_FITTING_NODE_H
#define VELMORA_FITTING_NODE_H

#include <RcppArmadillo.h>

#include <vector>

struct Node {
  int node_id = 1;
  int depth = 0;
  arma::vec lower;
  arma::vec upper;
  int split_dim = -1;
  double split_prop = 0.0;
  double split_point = 0.0;
  double theta = 0.0;
  // Columns of the engine's residual matrix held by this node while growing.
  std::vector<arma::uword> obs_index;
  Node* parent = nullptr;
  Node* left = nullptr;
  Node* right = nullptr;
};

#endif

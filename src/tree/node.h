// The node of every tree in the package: grown by the fitting engine, rebuilt
// from a fitted model for evaluation and simulation. A node is a leaf exactly
// when `left` is null; the root owns the whole tree.
#ifndef VELMORA_TREE_NODE_H
#define VELMORA_TREE_NODE_H

#include <RcppArmadillo.h>

#include <vector>

struct Node {
  // What a point passing the node reads comes first and together, so that a
  // descent and an ascent touch few cache lines and never the box vectors.
  int split_dim = -1;
  double split_point = 0.0;
  double split_prop = 0.0;
  double theta = 0.0;
  Node* parent = nullptr;
  Node* left = nullptr;
  Node* right = nullptr;
  // Fixed once the split and its theta are known. Each is the exact
  // subexpression of the per-point formula, so no result changes by a bit.
  double log_theta = 0.0;            // log(theta)
  double log_prop = 0.0;             // log(split_prop)
  double log_one_minus_theta = 0.0;  // log(1 - theta)
  double log_one_minus_prop = 0.0;   // log(1 - split_prop)
  double left_slope = 0.0;           // theta / split_prop
  double right_slope = 0.0;          // (1 - theta) / (1 - split_prop)
  double split_lower = 0.0;          // lower[k], k = split_dim
  double split_upper = 0.0;          // upper[k]
  double width = 0.0;                // upper[k] - lower[k]
  double inverse_threshold = 0.0;    // width * theta + lower[k]
  double inverse_left_slope = 0.0;   // (split_point - lower[k]) / theta
  double inverse_right_slope = 0.0;  // (upper[k] - split_point) / (1 - theta)

  int depth = 0;
  arma::vec lower;  // the node's box, unit-cube coordinates
  arma::vec upper;
  // Columns of the engine's residual matrix held while the tree grows; a
  // tree rebuilt from a fitted model never fills it.
  std::vector<arma::uword> obs_index;
};

#endif

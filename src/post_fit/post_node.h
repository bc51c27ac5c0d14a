#ifndef VELMORA_POST_FIT_POST_NODE_H
#define VELMORA_POST_FIT_POST_NODE_H

#include <RcppArmadillo.h>

namespace post_fit {

// One node of a tree rebuilt from its serialized form. Boxes are in unit-cube
// coordinates. A node is a leaf exactly when `left` is null.
struct PostNode {
  arma::vec lower;
  arma::vec upper;
  int split_dim = 0;
  double split_prop = 0.0;
  double split_point = 0.0;
  double theta = 0.0;
  PostNode* parent = nullptr;
  PostNode* left = nullptr;
  PostNode* right = nullptr;

  // Quantities every point that passes an internal node needs. They are
  // fixed once the node's split is known, so they are worked out once per
  // rebuilt tree instead of once per point. Each is the exact subexpression
  // of the per-point formula, so results do not change by a single bit.
  double log_theta = 0.0;              // log(theta)
  double log_prop = 0.0;               // log(split_prop)
  double log_one_minus_theta = 0.0;    // log(1 - theta)
  double log_one_minus_prop = 0.0;     // log(1 - split_prop)
  double left_slope = 0.0;             // theta / split_prop
  double right_slope = 0.0;            // (1 - theta) / (1 - split_prop)
  double width = 0.0;                  // upper[k] - lower[k]
  double inverse_threshold = 0.0;      // width * theta + lower[k]
  double inverse_left_slope = 0.0;     // (split_point - lower[k]) / theta
  double inverse_right_slope = 0.0;    // (upper[k] - split_point) / (1 - theta)
};

}  // namespace post_fit

#endif

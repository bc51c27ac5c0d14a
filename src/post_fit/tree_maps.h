#ifndef VELMORA_POST_FIT_TREE_MAPS_H
#define VELMORA_POST_FIT_TREE_MAPS_H

#include <RcppArmadillo.h>

#include "post_fit/post_node.h"

namespace post_fit {

// The leaf that contains x: a coordinate at most the split point goes left.
// `x` points at d contiguous coordinates (e.g. a matrix column).
const PostNode* find_terminal_node(const PostNode* root, const double* x);
const PostNode* find_terminal_node(const PostNode* root, const arma::vec& x);

// Log density of one tree at the unit-cube point x; 0 for a lone leaf.
double evaluate_density(const PostNode* root, const double* x);
double evaluate_density(const PostNode* root, const arma::vec& x);

// One coordinate moved by the residual map of one split node.
double local_move(double x, double lower, double upper, double theta,
                  double prop, bool is_left);

// x moved through the residual map of one tree. The in-place form overwrites
// the d coordinates at x; it finds the leaf before changing anything.
void residualize_in_place(const PostNode* root, double* x);
arma::vec residualize(const PostNode* root, const arma::vec& x);

// x pushed down one tree through the inverse of its residual map.
void update_in_place(const PostNode* root, double* x);
arma::vec update_vec(const PostNode* root, const arma::vec& x);

// The same maps applied to every column of x (d x n, one point per column),
// polling for a user interrupt every 1024 points. log_dens[i] grows by the
// tree's log density at column i.
void add_log_densities(const PostNode* root, const arma::mat& x,
                       arma::vec& log_dens);
void residualize_columns(const PostNode* root, arma::mat& x);
void update_columns(const PostNode* root, arma::mat& x);

}  // namespace post_fit

#endif

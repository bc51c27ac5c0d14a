// One rebuilt tree applied to every column of a d x n matrix of unit-cube
// points, polling for a user interrupt every 1024 points.
//
// These loops live in their own translation unit on purpose: inlined into
// the routines' large bodies, evaluation ran 10-25% slower side by side.
#ifndef VELMORA_POST_FIT_COLUMN_MAPS_H
#define VELMORA_POST_FIT_COLUMN_MAPS_H

#include <RcppArmadillo.h>

#include "tree/node.h"

namespace post_fit {

// log_dens[i] grows by the tree's log density at column i, taken before the
// column moves through the tree's residual map.
void add_log_densities_and_residualize(const Node* root, arma::mat& x,
                                       arma::vec& log_dens);
// Each column through the inverse of the residual map.
void invert_columns(const Node* root, arma::mat& x);

}  // namespace post_fit

#endif

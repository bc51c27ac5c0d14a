#ifndef VELMORA_POST_FIT_SUPPORT_H
#define VELMORA_POST_FIT_SUPPORT_H

#include <RcppArmadillo.h>

namespace post_fit {

// Throws unless `support` is a d x 2 box of finite bounds, lower < upper.
void validate_support(const arma::mat& support);

}  // namespace post_fit

#endif

// Drawing one index from a discrete distribution with R's uniform generator.
#ifndef VELMORA_NUMERICS_SAMPLING_H
#define VELMORA_NUMERICS_SAMPLING_H

#include <RcppArmadillo.h>

// Inverse-CDF draw: exactly one uniform is taken, before the weights are read.
int OneSample(const arma::vec& p);
int OneSample_uniform(int n);

// Allocation-free kernel behind OneSample for the fitting hot path.
int one_sample(const double* p, arma::uword n);

#endif

// Wrappers of the two routines that use a fitted model. Same rules as the
// fitting wrapper: conversion from the last argument to the first, and every
// failure becomes an R condition after the RNG scope has been left.
#include <RcppArmadillo.h>

#include "host/routines.h"
#include "post_fit/evaluate_log_density.h"
#include "post_fit/simulation.h"
#include "tree/serialized.h"

extern "C" SEXP _velmora_simulation(SEXP trees, SEXP size_simulation,
                                    SEXP support) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  arma::mat support_ = Rcpp::as<arma::mat>(support);
  const int size_ = Rcpp::as<int>(size_simulation);
  const Rcpp::List trees_ = tree::as_list(trees);
  result = Rcpp::wrap(simulation(trees_, size_, support_));
  return result;
  END_RCPP
}

extern "C" SEXP _velmora_evaluate_log_density(SEXP trees, SEXP eval_points,
                                              SEXP support) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  arma::mat support_ = Rcpp::as<arma::mat>(support);
  arma::mat eval_points_ = Rcpp::as<arma::mat>(eval_points);
  const Rcpp::List trees_ = tree::as_list(trees);
  result = evaluate_log_density(trees_, std::move(eval_points_),
                                std::move(support_));
  return result;
  END_RCPP
}

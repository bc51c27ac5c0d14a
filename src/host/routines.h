// The three routines R calls through the registration table. Each converts its
// arguments, runs one operation and turns any failure into an R condition.
#ifndef VELMORA_HOST_ROUTINES_H
#define VELMORA_HOST_ROUTINES_H

#include <Rinternals.h>

extern "C" {
SEXP _velmora_do_boosting(SEXP data, SEXP split_prob, SEXP lr_decay,
                          SEXP max_depth, SEXP n_trees_marginal,
                          SEXP n_trees_joint, SEXP learning_rate, SEXP min_obs,
                          SEXP n_bins, SEXP train_fraction,
                          SEXP improvement_threshold, SEXP window_size,
                          SEXP verbose);
SEXP _velmora_simulation(SEXP trees, SEXP size_simulation, SEXP support);
SEXP _velmora_evaluate_log_density(SEXP trees, SEXP eval_points, SEXP support);
}

#endif

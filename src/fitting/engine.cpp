#include <cmath>
#include <utility>

#include "fitting/class_boosting.h"
#include "fitting/do_boosting.h"
#include "numerics/log_space.h"

class_boosting::class_boosting(arma::mat data, double split_prob,
                               double lr_decay, int max_depth,
                               int n_trees_marginal, int n_trees_joint,
                               double learning_rate, int min_obs, int n_bins,
                               double train_fraction,
                               double improvement_threshold, int window_size,
                               bool verbose)
    : split_prob(split_prob),
      lr_decay(lr_decay),
      max_depth(max_depth),
      n_trees_marginal(n_trees_marginal),
      n_trees_joint(n_trees_joint),
      learning_rate(learning_rate),
      min_obs(min_obs),
      n_bins(n_bins),
      train_fraction(train_fraction),
      improvement_threshold(improvement_threshold),
      window_size(window_size),
      verbose(verbose) {
  // Values the engine cannot work with are refused before any copy or draw:
  // an empty node would get theta = 0/0, fewer than two bins leave no split
  // location, and a negative window would ask for billions of entries.
  if (min_obs < 1) Rcpp::stop("`min_obs` must be at least 1.");
  if (n_bins < 2) Rcpp::stop("`n_bins` must be at least 2.");
  if (window_size < 0) Rcpp::stop("`window_size` must not be negative.");
  this->data = std::move(data);
  init();
}

void class_boosting::init() {
  n_obs = static_cast<int>(data.n_rows);
  n_vars = static_cast<int>(data.n_cols);
  residuals_boosting = data.t();
  data.reset();

  n_cuts = n_bins - 1;
  const double x = 1.0 / n_bins;
  const double top = 1.0 - x;
  split_grid.set_size(static_cast<arma::uword>(n_cuts));
  if (n_bins == 2) {
    split_grid[0] = top;
  } else if (n_bins > 2) {
    const double step = (top - x) / (n_bins - 2);
    for (int j = 0; j <= n_bins - 3; ++j) split_grid[j] = j * step + x;
    split_grid[n_cuts - 1] = top;
  }

  split_scores.zeros(n_vars, n_cuts);
  variable_importance.zeros(n_vars);
  active_vars.zeros(n_vars);

  // Truncation of a value outside the int range is undefined behaviour in
  // C++; such a fraction is bad anyway and must fail at the first attempt,
  // so map it to a count that no subvector accepts.
  const double wanted = n_obs * train_fraction;
  n_train = (wanted > -2147483648.0 && wanted < 2147483648.0)
                ? static_cast<int>(wanted)
                : -1;

  log_grid.set_size(split_grid.n_elem);
  log_one_minus_grid.set_size(split_grid.n_elem);
  log_beta_grid.set_size(split_grid.n_elem);
  for (arma::uword j = 0; j < split_grid.n_elem; ++j) {
    const double m = split_grid[j];
    log_grid[j] = std::log(m);
    log_one_minus_grid[j] = std::log(1.0 - m);
    log_beta_grid[j] = log_beta(m, 1.0 - m);
  }
  scored_vars.reserve(static_cast<std::size_t>(n_vars));
  bin_bounds.set_size(split_grid.n_elem * static_cast<arma::uword>(n_vars));
  bin_counts.assign(static_cast<std::size_t>(n_bins) * n_vars, 0);
  split_weights.set_size(split_scores.n_elem);
}

Rcpp::List do_boosting(arma::mat data, double split_prob, double lr_decay,
                       int max_depth, int n_trees_marginal, int n_trees_joint,
                       double learning_rate, int min_obs, int n_bins,
                       double train_fraction, double improvement_threshold,
                       int window_size, bool verbose) {
  class_boosting engine(std::move(data), split_prob, lr_decay, max_depth,
                        n_trees_marginal, n_trees_joint, learning_rate,
                        min_obs, n_bins, train_fraction,
                        improvement_threshold, window_size, verbose);
  engine.boosting();
  return engine.output();
}

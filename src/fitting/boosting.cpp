#include "fitting/class_boosting.h"
#include "tree/serialized.h"
#include "tree/tree.h"

void class_boosting::print_progress_boosting(int stage) {
  if (stage < n_vars) {
    Rcpp::Rcout << "Fitting marginal distribution " << stage + 1 << " of "
                << n_vars << "\n";
  } else if (n_trees_marginal > 0) {
    Rcpp::Rcout << "Fitting dependence structure\n";
  } else {
    Rcpp::Rcout << "Fitting joint distribution\n";
  }
}

// Stages 0 to d - 1 fit one marginal each; stage d lets every variable split.
void class_boosting::boosting() {
  for (int s = 0; s <= n_vars; ++s) run_stage(s);
}

void class_boosting::run_stage(int stage) {
  active_vars.zeros();
  arma::vec improvement_window(static_cast<arma::uword>(window_size));
  improvement_window.fill(100.0);
  int budget;
  if (stage < n_vars) {
    active_vars[stage] = 1;
    budget = n_trees_marginal;
  } else {
    active_vars.ones();
    budget = n_trees_joint;
  }
  for (int j = 0; j < budget; ++j) {
    Rcpp::checkUserInterrupt();
    if (verbose && j == 0) print_progress_boosting(stage);
    if (!attempt_tree(stage, improvement_window)) break;
  }
}

// Grows one tree and keeps it unless the moving average of the improvements
// falls below the threshold; false ends the stage.
bool class_boosting::attempt_tree(int stage, arma::vec& improvement_window) {
  const bool held_out = train_fraction < 1.0;
  draw_training_split();

  // Owns the tree, so that a failure or an interrupt anywhere in the attempt
  // still frees every node.
  tree::owner grown(get_root_node());
  tree_d.clear();
  tree_l.clear();
  tree_theta.clear();
  construct_tree(grown.get());

  const double improvement =
      held_out ? held_out_improvement(grown.get(), stage) : 100.0;

  const arma::uword k_window = improvement_window.n_elem;
  improvement_window.subvec(0, k_window - 2) =
      improvement_window.subvec(1, k_window - 1);
  improvement_window[k_window - 1] = improvement;
  const double window_mean = arma::mean(improvement_window);

  if (improvement_threshold > window_mean) {
    if (held_out) improvement_accepted.push_back(false);
    return false;
  }
  if (held_out) improvement_accepted.push_back(true);
  residualize_all(grown.get());
  record_tree(grown.get(), stage);
  return true;
}

// A fresh random permutation: its first n_train entries grow the tree and
// the rest, if any, measure it.
void class_boosting::draw_training_split() {
  const arma::uword n = static_cast<arma::uword>(n_obs);
  // n_train - 1 in unsigned arithmetic: a count below 1 wraps around and is
  // refused by subvec() like a count above n.
  const arma::uword last_train = static_cast<arma::uword>(n_train) - 1u;
  const arma::uvec permutation = arma::randperm(n);
  train_idx = permutation.subvec(0, last_train);
  if (train_fraction < 1.0) {
    test_idx = permutation.subvec(last_train + 1u, n - 1u);
  }
}

// Mean log density of the tree over the held-out observations, recorded
// with the stage.
double class_boosting::held_out_improvement(const Node* root, int stage) {
  const arma::uword m = test_idx.n_elem;
  held_out_density.set_size(m);
  const arma::uword n_rows = residuals_boosting.n_rows;
  const double* res = residuals_boosting.memptr();
  for (arma::uword i = 0; i < m; ++i) {
    if (i % 1024 == 0) Rcpp::checkUserInterrupt();
    held_out_density[i] = tree::leaf_log_density(
        tree::descend(root, res + test_idx[i] * n_rows));
  }
  const double improvement = arma::mean(held_out_density);
  improvement_curve.push_back(improvement);
  improvement_stage.push_back(stage);
  return improvement;
}

// Every observation, held out or not, moves through the kept tree's map.
void class_boosting::residualize_all(const Node* root) {
  const arma::uword n = static_cast<arma::uword>(n_obs);
  const arma::uword n_rows = residuals_boosting.n_rows;
  double* res = residuals_boosting.memptr();
  for (arma::uword i = 0; i < n; ++i) {
    if (i % 1024 == 0) Rcpp::checkUserInterrupt();
    tree::residualize(root, res + i * n_rows);
  }
}

void class_boosting::record_tree(Node* root, int stage) {
  int size = 0;
  count_total_nodes(root, size);
  int depth = 0;
  check_max_depth(root, depth);
  tree_size_store.push_back(size);
  max_depth_store.push_back(depth);
  tree_stage.push_back(stage);
  tree_list.push_back(tree::as_serialized_list(tree_d, tree_l, tree_theta));
}

#include "fitting/class_boosting.h"

namespace {

// Owns the tree of one attempt, so that a failure or an interrupt anywhere
// in the attempt still frees every node.
class tree_owner {
 public:
  tree_owner(class_boosting& engine, Node* root)
      : engine_(engine), root_(root) {}
  ~tree_owner() { engine_.clear_node(root_); }
  tree_owner(const tree_owner&) = delete;
  tree_owner& operator=(const tree_owner&) = delete;
  Node* get() const { return root_; }

 private:
  class_boosting& engine_;
  Node* root_;
};

}  // namespace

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

void class_boosting::boosting() {
  const bool held_out = train_fraction < 1.0;
  const arma::uword n = static_cast<arma::uword>(n_obs);
  // n_train - 1 in unsigned arithmetic: a count below 1 wraps around and is
  // refused by subvec() like a count above n.
  const arma::uword last_train = static_cast<arma::uword>(n_train) - 1u;

  for (int s = 0; s <= n_vars; ++s) {
    active_vars.zeros();
    arma::vec improvement_window(static_cast<arma::uword>(window_size));
    improvement_window.fill(100.0);
    int budget;
    if (s < n_vars) {
      active_vars[s] = 1;
      budget = n_trees_marginal;
    } else {
      active_vars.ones();
      budget = n_trees_joint;
    }

    for (int j = 0; j < budget; ++j) {
      Rcpp::checkUserInterrupt();
      if (verbose && j == 0) print_progress_boosting(s);

      const arma::uvec permutation = arma::randperm(n);
      train_idx = permutation.subvec(0, last_train);
      if (held_out) test_idx = permutation.subvec(last_train + 1u, n - 1u);

      tree_owner tree(*this, get_root_node());
      tree_d.clear();
      tree_l.clear();
      tree_theta.clear();
      construct_tree(tree.get());

      double improvement = 100.0;
      if (held_out) {
        const arma::uword m = test_idx.n_elem;
        held_out_density.set_size(m);
        const arma::uword n_rows = residuals_boosting.n_rows;
        const double* res = residuals_boosting.memptr();
        for (arma::uword i = 0; i < m; ++i) {
          if (i % 1024 == 0) Rcpp::checkUserInterrupt();
          held_out_density[i] =
              leaf_log_density(descend(tree.get(), res + test_idx[i] * n_rows));
        }
        improvement = arma::mean(held_out_density);
        improvement_curve.push_back(improvement);
        improvement_stage.push_back(s);
      }

      const arma::uword k_window = improvement_window.n_elem;
      improvement_window.subvec(0, k_window - 2) =
          improvement_window.subvec(1, k_window - 1);
      improvement_window[k_window - 1] = improvement;
      const double window_mean = arma::mean(improvement_window);

      if (improvement_threshold > window_mean) {
        if (held_out) improvement_accepted.push_back(false);
        break;
      }

      if (held_out) improvement_accepted.push_back(true);
      const arma::uword n_rows = residuals_boosting.n_rows;
      double* res = residuals_boosting.memptr();
      for (arma::uword i = 0; i < n; ++i) {
        if (i % 1024 == 0) Rcpp::checkUserInterrupt();
        double* column = res + i * n_rows;
        residualize_from_leaf(descend(tree.get(), column), column);
      }

      int size = 0;
      count_total_nodes(tree.get(), size);
      int depth = 0;
      check_max_depth(tree.get(), depth);
      tree_size_store.push_back(size);
      max_depth_store.push_back(depth);
      tree_stage.push_back(s);
      tree_list.push_back(Rcpp::List::create(
          Rcpp::Named("d") = Rcpp::wrap(tree_d),
          Rcpp::Named("l") = Rcpp::wrap(tree_l),
          Rcpp::Named("theta") = Rcpp::wrap(tree_theta)));
    }
  }
}

// Test-only entry points into the fitting engine, the count tree and the
// log-space numerics. Built by helper-native.R with Rcpp::sourceCpp() from the
// package's own sources (never copies), so the installed library keeps only
// its three registered routines.
#define ARMA_32BIT_WORD 1
// [[Rcpp::depends(RcppArmadillo)]]
// [[Rcpp::plugins(cpp17)]]
#include <RcppArmadillo.h>

#include <vector>

#include "numerics/log_space.cpp"
#include "numerics/sampling.cpp"
#include "fitting/engine.cpp"
#include "fitting/boosting.cpp"
#include "fitting/tree_growth.cpp"
#include "fitting/split_selection.cpp"
#include "fitting/residual_map.cpp"
#include "fitting/output.cpp"
#include "fitting/count_tree.cpp"

namespace {

// Frees a hand-built tree on every exit path, errors included.
struct owned_tree {
  class_boosting& engine;
  Node* root;
  ~owned_tree() { engine.clear_node(root); }
};

// An engine whose data are `data` (n x d) and whose root holds every row.
class_boosting make_engine(const arma::mat& data, double split_prob,
                           double lr_decay, double learning_rate, int min_obs,
                           int n_bins) {
  return class_boosting(data, split_prob, lr_decay, 10, 0, 0, learning_rate,
                        min_obs, n_bins, 1.0, 0.0, 2, false);
}

Node* root_of_all(class_boosting& engine) {
  engine.n_train = engine.n_obs;
  engine.train_idx.set_size(static_cast<arma::uword>(engine.n_obs));
  for (int i = 0; i < engine.n_obs; ++i) engine.train_idx[i] = i;
  return engine.get_root_node();
}

// Rebuilds a tree from its pre-order serialization with the engine's own
// child constructor.
Node* build_tree(class_boosting& engine, const Rcpp::IntegerVector& d,
                 const Rcpp::NumericVector& l,
                 const Rcpp::NumericVector& theta) {
  engine.n_train = 0;
  Node* root = engine.get_root_node();
  std::vector<Node*> pending;
  Node* current = root;
  for (R_xlen_t i = 0; i < d.size(); ++i) {
    if (d[i] >= 0) {
      engine.add_children(current, d[i], l[i]);
      current->theta = theta[i];
      pending.push_back(current->right);
      current = current->left;
    } else if (!pending.empty()) {
      current = pending.back();
      pending.pop_back();
    }
  }
  return root;
}

}  // namespace

// [[Rcpp::export]]
Rcpp::List hk_engine_state(arma::mat data, int n_bins, double train_fraction) {
  class_boosting engine(data, 0.5, 0.0, 10, 0, 0, 0.1, 1, n_bins,
                        train_fraction, 0.0, 2, false);
  return Rcpp::List::create(
      Rcpp::Named("split_grid") = Rcpp::NumericVector(
          engine.split_grid.begin(), engine.split_grid.end()),
      Rcpp::Named("n_train") = engine.n_train,
      Rcpp::Named("residuals") = engine.residuals_boosting,
      Rcpp::Named("active_vars") = Rcpp::IntegerVector(
          engine.active_vars.begin(), engine.active_vars.end()),
      Rcpp::Named("split_scores_dim") =
          Rcpp::IntegerVector::create(engine.split_scores.n_rows,
                                      engine.split_scores.n_cols));
}

// Bins column 0 of `data` on the node box [lower, upper] (first variable).
// [[Rcpp::export]]
Rcpp::List hk_left_counts(arma::mat data, double lower, double upper,
                          int n_bins) {
  class_boosting engine = make_engine(data, 0.5, 0.0, 0.1, 1, n_bins);
  owned_tree tree{engine, root_of_all(engine)};
  tree.root->lower[0] = lower;
  tree.root->upper[0] = upper;
  const arma::ivec counts = engine.make_left_count_vector(tree.root, 0);
  return Rcpp::List::create(
      Rcpp::Named("counts") = Rcpp::IntegerVector(counts.begin(), counts.end()),
      Rcpp::Named("residuals") = Rcpp::NumericVector(
          engine.residuals_boosting.begin(), engine.residuals_boosting.end()));
}

// One split decision on a node holding every row of `data`, box
// [lower, upper]; indices returned 0-based.
// [[Rcpp::export]]
Rcpp::List hk_split_node(arma::mat data, arma::vec lower, arma::vec upper,
                         arma::ivec active_vars, double split_prob,
                         double lr_decay, double learning_rate, int min_obs,
                         int n_bins) {
  class_boosting engine =
      make_engine(data, split_prob, lr_decay, learning_rate, min_obs, n_bins);
  engine.active_vars = active_vars;
  owned_tree tree{engine, root_of_all(engine)};
  tree.root->lower = lower;
  tree.root->upper = upper;
  const bool split = engine.split_node(tree.root);
  Node* root = tree.root;
  auto indices = [](const Node* node) {
    return node == nullptr ? Rcpp::IntegerVector()
                           : Rcpp::IntegerVector(node->obs_index.begin(),
                                                 node->obs_index.end());
  };
  return Rcpp::List::create(
      Rcpp::Named("split") = split,
      Rcpp::Named("scores") = engine.split_scores,
      Rcpp::Named("split_dim") = root->split_dim,
      Rcpp::Named("split_prop") = root->split_prop,
      Rcpp::Named("split_point") = root->split_point,
      Rcpp::Named("theta") = root->theta,
      Rcpp::Named("kept") = indices(root),
      Rcpp::Named("left") = indices(root->left),
      Rcpp::Named("right") = indices(root->right),
      Rcpp::Named("importance") = Rcpp::NumericVector(
          engine.variable_importance.begin(), engine.variable_importance.end()));
}

// Applies the tree operations to each row of `points`.
// [[Rcpp::export]]
Rcpp::List hk_tree_ops(Rcpp::IntegerVector d, Rcpp::NumericVector l,
                       Rcpp::NumericVector theta, arma::mat points,
                       double split_prob) {
  class_boosting engine =
      make_engine(arma::zeros(1, points.n_cols), split_prob, 0.0, 0.1, 1, 2);
  owned_tree tree{engine, build_tree(engine, d, l, theta)};
  const arma::uword m = points.n_rows;
  Rcpp::IntegerVector leaf_id(m);
  Rcpp::NumericVector log_density(m);
  arma::mat moved(m, points.n_cols);
  for (arma::uword i = 0; i < m; ++i) {
    const arma::vec x = points.row(i).t();
    leaf_id[i] = engine.find_terminal_node(tree.root, x)->node_id;
    log_density[i] = engine.evaluate_density(tree.root, x);
    moved.row(i) = engine.residualize(tree.root, x).t();
  }
  int size = 0;
  engine.count_total_nodes(tree.root, size);
  int depth = 0;
  engine.check_max_depth(tree.root, depth);
  return Rcpp::List::create(
      Rcpp::Named("leaf_id") = leaf_id, Rcpp::Named("log_density") = log_density,
      Rcpp::Named("residuals") = moved, Rcpp::Named("size") = size,
      Rcpp::Named("depth") = depth,
      Rcpp::Named("log_prior") = engine.evaluate_log_prior(tree.root),
      Rcpp::Named("prior_accessors") = Rcpp::NumericVector::create(
          engine.get_split_prob(tree.root),
          engine.compute_splitting_prob(3)));
}

// [[Rcpp::export]]
double hk_local_move(double x, double lower, double upper, double theta,
                     double prop, bool is_left) {
  class_boosting engine = make_engine(arma::zeros(1, 1), 0.5, 0.0, 0.1, 1, 2);
  return engine.local_move(x, lower, upper, theta, prop, is_left);
}

// Histograms of successive (x, a, b) jobs on one count tree of depth K.
// [[Rcpp::export]]
Rcpp::List hk_count_tree(int K, Rcpp::List jobs) {
  count_tree tree;
  tree.init(K);
  Rcpp::List histograms(jobs.size());
  for (R_xlen_t i = 0; i < jobs.size(); ++i) {
    const Rcpp::List job = jobs[i];
    const arma::ivec counts = tree.make_count_vector(
        Rcpp::as<arma::vec>(job["x"]), Rcpp::as<double>(job["a"]),
        Rcpp::as<double>(job["b"]));
    histograms[i] = Rcpp::IntegerVector(counts.begin(), counts.end());
  }
  // Every inner node's count must be the sum of its children's.
  bool sums_hold = true;
  std::vector<cNode*> stack{tree.root};
  while (!stack.empty()) {
    cNode* node = stack.back();
    stack.pop_back();
    if (node->left != nullptr) {
      sums_hold = sums_hold && node->count == node->left->count + node->right->count;
      stack.push_back(node->left);
      stack.push_back(node->right);
    }
  }
  return Rcpp::List::create(Rcpp::Named("histograms") = histograms,
                            Rcpp::Named("root_count") = tree.root->count,
                            Rcpp::Named("n_leaves") = tree.n_leaves,
                            Rcpp::Named("sums_hold") = sums_hold);
}

// [[Rcpp::export]]
double hk_log_beta(double a, double b) { return log_beta(a, b); }

// [[Rcpp::export]]
double hk_log_sum_vec(arma::vec v) { return log_sum_vec(v); }

// [[Rcpp::export]]
double hk_log_sum_mat(arma::mat m) { return log_sum_mat(m); }

// [[Rcpp::export]]
Rcpp::NumericVector hk_log_normalize_vec(arma::vec v) {
  const arma::vec p = log_normalize_vec(v);
  return Rcpp::NumericVector(p.begin(), p.end());
}

// [[Rcpp::export]]
arma::mat hk_log_normalize_mat(arma::mat m) { return log_normalize_mat(m); }

// [[Rcpp::export]]
double hk_second_max(arma::vec v) { return second_max(v); }

// [[Rcpp::export]]
double hk_second_min(arma::vec v) { return second_min(v); }

// [[Rcpp::export]]
int hk_one_sample(arma::vec p) { return OneSample(p); }

// [[Rcpp::export]]
int hk_one_sample_uniform(int n) { return OneSample_uniform(n); }

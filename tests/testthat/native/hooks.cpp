// Test-only entry points into the tree module, the fitting engine, the count
// tree and the log-space numerics. Built by helper-native.R with
// Rcpp::sourceCpp() from the package's own sources (never copies), so the
// installed library keeps only its three registered routines and the engine
// keeps its state private: the hooks reach it through engine_test_access.
#define ARMA_32BIT_WORD 1
// [[Rcpp::depends(RcppArmadillo)]]
// [[Rcpp::plugins(cpp17)]]
#include <RcppArmadillo.h>

#include <vector>

#include "numerics/log_space.cpp"
#include "numerics/sampling.cpp"
#include "tree/tree.cpp"
#include "tree/serialized.cpp"
#include "fitting/engine.cpp"
#include "fitting/boosting.cpp"
#include "fitting/tree_growth.cpp"
#include "fitting/split_selection.cpp"
#include "fitting/point_maps.cpp"
#include "fitting/output.cpp"
#include "fitting/count_tree.cpp"

// The one way into the engine's state and private steps.
struct engine_test_access {
  static const arma::vec& split_grid(const class_boosting& e) { return e.split_grid; }
  static int n_train(const class_boosting& e) { return e.n_train; }
  static const arma::mat& residuals(const class_boosting& e) { return e.residuals_boosting; }
  static const arma::ivec& active_vars(const class_boosting& e) { return e.active_vars; }
  static const arma::mat& split_scores(const class_boosting& e) { return e.split_scores; }
  static const arma::vec& importance(const class_boosting& e) { return e.variable_importance; }
  static void set_active_vars(class_boosting& e, const arma::ivec& active) {
    e.active_vars = active;
  }
  // A root holding every row.
  static Node* root_of_all(class_boosting& e) {
    e.n_train = e.n_obs;
    e.train_idx.set_size(static_cast<arma::uword>(e.n_obs));
    for (int i = 0; i < e.n_obs; ++i) e.train_idx[i] = i;
    return e.get_root_node();
  }
  static Node* empty_root(class_boosting& e) {
    e.n_train = 0;
    return e.get_root_node();
  }
  static Node* add_children(class_boosting& e, Node* node, int k, double prop) {
    return e.add_children(node, k, prop);
  }
  static arma::ivec left_counts(class_boosting& e, Node* node, int k) {
    return e.make_left_count_vector(node, k);
  }
  static bool split_node(class_boosting& e, Node* node) { return e.split_node(node); }
  static int size(class_boosting& e, Node* root) {
    int size = 0;
    e.count_total_nodes(root, size);
    return size;
  }
  static int depth(class_boosting& e, Node* root) {
    int depth = 0;
    e.check_max_depth(root, depth);
    return depth;
  }
  static void clear(class_boosting& e, Node* root) { e.clear_node(root); }
};

using seam = engine_test_access;

namespace {

// Frees a hand-built tree on every exit path, errors included.
struct owned_tree {
  class_boosting& engine;
  Node* root;
  ~owned_tree() { seam::clear(engine, root); }
};

// An engine whose data are `data` (n x d) and whose root holds every row.
class_boosting make_engine(const arma::mat& data, double split_prob,
                           double lr_decay, double learning_rate, int min_obs,
                           int n_bins) {
  return class_boosting(data, split_prob, lr_decay, 10, 0, 0, learning_rate,
                        min_obs, n_bins, 1.0, 0.0, 2, false);
}

// Rebuilds a tree from its pre-order serialization with the engine's own
// child constructor.
Node* build_tree(class_boosting& engine, const Rcpp::IntegerVector& d,
                 const Rcpp::NumericVector& l,
                 const Rcpp::NumericVector& theta) {
  Node* root = seam::empty_root(engine);
  std::vector<Node*> pending;
  Node* current = root;
  for (R_xlen_t i = 0; i < d.size(); ++i) {
    if (d[i] >= 0) {
      seam::add_children(engine, current, d[i], l[i]);
      current->theta = theta[i];
      tree::set_split_constants(current);
      pending.push_back(current->right);
      current = current->left;
    } else if (!pending.empty()) {
      current = pending.back();
      pending.pop_back();
    }
  }
  return root;
}

// The node's number in heap order (root 1, children 2i and 2i + 1), read
// from its path; the trees built here are shallow.
int heap_number(const Node* node) {
  if (node->parent == nullptr) {
    return 1;
  }
  return 2 * heap_number(node->parent) + (node->parent->left == node ? 0 : 1);
}

}  // namespace

// [[Rcpp::export]]
Rcpp::List hk_engine_state(arma::mat data, int n_bins, double train_fraction) {
  class_boosting engine(data, 0.5, 0.0, 10, 0, 0, 0.1, 1, n_bins,
                        train_fraction, 0.0, 2, false);
  return Rcpp::List::create(
      Rcpp::Named("split_grid") = Rcpp::NumericVector(
          seam::split_grid(engine).begin(), seam::split_grid(engine).end()),
      Rcpp::Named("n_train") = seam::n_train(engine),
      Rcpp::Named("residuals") = seam::residuals(engine),
      Rcpp::Named("active_vars") = Rcpp::IntegerVector(
          seam::active_vars(engine).begin(), seam::active_vars(engine).end()),
      Rcpp::Named("split_scores_dim") =
          Rcpp::IntegerVector::create(seam::split_scores(engine).n_rows,
                                      seam::split_scores(engine).n_cols));
}

// Bins column 0 of `data` on the node box [lower, upper] (first variable).
// [[Rcpp::export]]
Rcpp::List hk_left_counts(arma::mat data, double lower, double upper,
                          int n_bins) {
  class_boosting engine = make_engine(data, 0.5, 0.0, 0.1, 1, n_bins);
  owned_tree tree{engine, seam::root_of_all(engine)};
  tree.root->lower[0] = lower;
  tree.root->upper[0] = upper;
  const arma::ivec counts = seam::left_counts(engine, tree.root, 0);
  return Rcpp::List::create(
      Rcpp::Named("counts") = Rcpp::IntegerVector(counts.begin(), counts.end()),
      Rcpp::Named("residuals") = Rcpp::NumericVector(
          seam::residuals(engine).begin(), seam::residuals(engine).end()));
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
  seam::set_active_vars(engine, active_vars);
  owned_tree tree{engine, seam::root_of_all(engine)};
  tree.root->lower = lower;
  tree.root->upper = upper;
  const bool split = seam::split_node(engine, tree.root);
  Node* root = tree.root;
  auto indices = [](const Node* node) {
    return node == nullptr ? Rcpp::IntegerVector()
                           : Rcpp::IntegerVector(node->obs_index.begin(),
                                                 node->obs_index.end());
  };
  return Rcpp::List::create(
      Rcpp::Named("split") = split,
      Rcpp::Named("scores") = seam::split_scores(engine),
      Rcpp::Named("split_dim") = root->split_dim,
      Rcpp::Named("split_prop") = root->split_prop,
      Rcpp::Named("split_point") = root->split_point,
      Rcpp::Named("theta") = root->theta,
      Rcpp::Named("kept") = indices(root),
      Rcpp::Named("left") = indices(root->left),
      Rcpp::Named("right") = indices(root->right),
      Rcpp::Named("importance") = Rcpp::NumericVector(
          seam::importance(engine).begin(), seam::importance(engine).end()));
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
    leaf_id[i] = heap_number(engine.find_terminal_node(tree.root, x));
    log_density[i] = engine.evaluate_density(tree.root, x);
    moved.row(i) = engine.residualize(tree.root, x).t();
  }
  const int size = seam::size(engine, tree.root);
  const int depth = seam::depth(engine, tree.root);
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

// The tree module's own operations, on a tree rebuilt by its reader.

namespace {

template <typename F>
arma::mat map_columns(const Rcpp::List& serial, arma::mat x, F map) {
  tree::owner rebuilt(tree::new_root(static_cast<int>(x.n_rows)));
  tree::read(rebuilt.get(), serial);
  for (arma::uword i = 0; i < x.n_cols; ++i) map(rebuilt.get(), x.colptr(i));
  return x;
}

}  // namespace

// Columns of `x` (d x n, unit-cube coordinates) through the residual map.
// [[Rcpp::export]]
arma::mat hook_residualize(Rcpp::List tree, arma::mat x) {
  return map_columns(tree, x, [](const Node* root, double* column) {
    tree::residualize(root, column);
  });
}

// Columns of `x` through the inverse map that simulation applies.
// [[Rcpp::export]]
arma::mat hook_update_vec(Rcpp::List tree, arma::mat x) {
  return map_columns(tree, x, [](const Node* root, double* column) {
    tree::invert(root, column);
  });
}

// Columns of `x` with the tree's log density at each.
// [[Rcpp::export]]
Rcpp::NumericVector hook_log_density(Rcpp::List tree, arma::mat x) {
  Rcpp::NumericVector out(x.n_cols);
  map_columns(tree, x, [&out, i = R_xlen_t(0)](const Node* root, double* column) mutable {
    out[i++] = tree::leaf_log_density(tree::descend(root, column));
  });
  return out;
}

// [[Rcpp::export]]
double hook_local_move(double x, double lower, double upper, double theta,
                       double prop, bool is_left) {
  return tree::local_move(x, lower, upper, theta, prop, is_left);
}

// Reads a serialized tree of dimension `d` with the package's reader, then
// writes it back with the package's writer; also its size and depth.
// [[Rcpp::export]]
Rcpp::List hook_read_tree(Rcpp::List serial, int d) {
  tree::owner rebuilt(tree::new_root(d));
  tree::read(rebuilt.get(), serial);
  std::vector<int> dims;
  std::vector<double> props;
  std::vector<double> thetas;
  std::vector<const Node*> stack{rebuilt.get()};
  while (!stack.empty()) {
    const Node* node = stack.back();
    stack.pop_back();
    tree::append_entry(node, dims, props, thetas);
    if (node->left != nullptr) {
      stack.push_back(node->right);
      stack.push_back(node->left);
    }
  }
  return Rcpp::List::create(
      Rcpp::Named("size") = tree::count_nodes(rebuilt.get()),
      Rcpp::Named("depth") = tree::deepest(rebuilt.get()),
      Rcpp::Named("written") = tree::as_serialized_list(dims, props, thetas));
}

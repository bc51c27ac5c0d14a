// The fitting engine: holds the residual coordinates of every observation and
// fits the sequence of random partition trees, one tree alive at a time.
#ifndef VELMORA_FITTING_CLASS_BOOSTING_H
#define VELMORA_FITTING_CLASS_BOOSTING_H

#include <RcppArmadillo.h>

#include <vector>

#include "fitting/node.h"

class class_boosting {
 public:
  class_boosting(arma::mat data, double split_prob, double lr_decay,
                 int max_depth, int n_trees_marginal, int n_trees_joint,
                 double learning_rate, int min_obs, int n_bins,
                 double train_fraction, double improvement_threshold,
                 int window_size, bool verbose);
  ~class_boosting() = default;
  class_boosting(const class_boosting&) = delete;
  class_boosting& operator=(const class_boosting&) = delete;

  void init();

  // Driver.
  void boosting();
  void print_progress_boosting(int stage);

  // Tree growth.
  Node* get_root_node();
  Node* get_new_node(Node* parent, bool is_left, int k, double prop);
  Node* add_children(Node* node, int k, double prop);
  void construct_tree(Node* root);
  void clear_node(Node* root);
  void count_total_nodes(Node* root, int& count);
  void check_max_depth(Node* root, int& depth);

  // Split selection.
  bool split_node(Node* node);
  arma::ivec make_left_count_vector(Node* node, int k);
  double compute_splitting_prob(int depth);
  double get_split_prob(Node* node);
  double evaluate_log_prior(Node* node);

  // Tree density and residual map.
  Node* find_terminal_node(Node* root, const arma::vec& x);
  double evaluate_density(Node* root, const arma::vec& x);
  arma::vec residualize(Node* root, const arma::vec& x);
  double local_move(double x, double lower, double upper, double theta,
                    double prop, bool is_left);

  Rcpp::List output();

  arma::mat data;
  double split_prob;
  double lr_decay;
  int max_depth;
  int n_trees_marginal;
  int n_trees_joint;
  double learning_rate;
  int min_obs;
  int n_bins;
  double train_fraction;
  double improvement_threshold;
  int window_size;
  bool verbose;

  int n_obs = 0;
  int n_vars = 0;
  arma::ivec active_vars;
  arma::mat residuals_boosting;
  int n_cuts = 0;
  arma::vec split_grid;
  arma::mat split_scores;
  std::vector<int> tree_size_store;
  std::vector<int> max_depth_store;
  std::vector<int> tree_stage;
  arma::vec variable_importance;
  int n_train = 0;
  arma::uvec train_idx;
  arma::uvec test_idx;
  std::vector<double> improvement_curve;
  std::vector<int> improvement_stage;
  std::vector<bool> improvement_accepted;
  std::vector<int> tree_d;
  std::vector<double> tree_l;
  std::vector<double> tree_theta;
  // Accepted trees, each already an R list; packed into one list by output().
  std::vector<Rcpp::List> tree_list;

 private:
  // Grid constants fixed for the whole fit, so no node recomputes them.
  arma::vec log_grid;             // ln(m)
  arma::vec log_one_minus_grid;   // ln(1 - m)
  arma::vec log_beta_grid;        // log_beta(m, 1 - m)
  // Per-node scratch, sized once in init().
  std::vector<int> scored_vars;   // variables binned at the current node
  arma::vec bin_bounds;           // B - 1 boundaries per scored variable
  std::vector<int> bin_counts;    // B cumulative counts per scored variable
  arma::vec split_weights;        // d * (B - 1) split probabilities
  arma::vec held_out_density;     // one value per held-out observation
  std::vector<int> in_training;   // per observation: times in train_idx

  void count_left(Node* node, const std::vector<int>& vars, int* cumulative);
};

// Descent and ascent used both by the engine and its hot loops; `x` must have
// an entry for every split variable of the tree.
const Node* descend(const Node* root, const double* x);
double leaf_log_density(const Node* leaf);
void residualize_from_leaf(const Node* leaf, double* y);

#endif

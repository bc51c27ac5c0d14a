// The fitting engine: holds the residual coordinates of every observation and
// fits the sequence of random partition trees, one tree alive at a time.
// Trees, their maps and their serialized form are the tree module's; the
// engine grows them and decides where they split.
#ifndef VELMORA_FITTING_CLASS_BOOSTING_H
#define VELMORA_FITTING_CLASS_BOOSTING_H

#include <RcppArmadillo.h>

#include <vector>

#include "tree/node.h"

// Tests reach the engine's state and steps only through this type, which the
// test harness defines; the package itself never does.
struct engine_test_access;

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

  // The fit, then its result list.
  void boosting();
  Rcpp::List output();

  // One grown tree applied to a unit-cube point.
  Node* find_terminal_node(Node* root, const arma::vec& x);
  double evaluate_density(Node* root, const arma::vec& x);
  arma::vec residualize(Node* root, const arma::vec& x);
  double local_move(double x, double lower, double upper, double theta,
                    double prop, bool is_left);

  // The split prior.
  double compute_splitting_prob(int depth);
  double get_split_prob(Node* node);
  double evaluate_log_prior(Node* node);

 private:
  friend struct engine_test_access;

  void init();

  // Driver steps: one stage, one tree attempt and its parts.
  void run_stage(int stage);
  bool attempt_tree(int stage, arma::vec& improvement_window);
  void draw_training_split();
  double held_out_improvement(const Node* root, int stage);
  void residualize_all(const Node* root);
  void record_tree(Node* root, int stage);
  void print_progress_boosting(int stage);

  // Tree growth.
  Node* get_root_node();
  Node* get_new_node(Node* parent, bool is_left, int k, double prop);
  Node* add_children(Node* node, int k, double prop);
  void construct_tree(Node* root);
  void clear_node(Node* root);
  void count_total_nodes(Node* root, int& count);
  void check_max_depth(Node* root, int& depth);

  // Split selection, in the order split_node takes its steps.
  bool split_node(Node* node);
  void score_splits(Node* node);
  bool draw_stop();
  void draw_split_cell(int& k, double& prop);
  void partition(Node* node, int& n_left, int& n_right);
  double shrunk_theta(const Node* node, int n_left, int n_right) const;
  void add_importance(const Node* node, int n_left, int n_right);
  arma::ivec make_left_count_vector(Node* node, int k);
  void count_left(Node* node, const std::vector<int>& vars, int* cumulative);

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
  // The serialized form of the tree being grown.
  std::vector<int> tree_d;
  std::vector<double> tree_l;
  std::vector<double> tree_theta;
  // Accepted trees, each already an R list; packed into one list by output().
  std::vector<Rcpp::List> tree_list;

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

  // Binning set-up of one variable at the node being split.
  struct bin_frame {
    int k;
    double a, b;              // the node's interval on k
    double lowest, highest;   // the interval widened by the tolerance
    double guess_scale;       // B / (b - a), for the first bin guess
    double* bounds;           // the B - 1 boundaries, in bin_bounds
    int* counts;              // the B counts being filled
  };
  std::vector<bin_frame> bin_frames;  // one per scored variable
};

#endif

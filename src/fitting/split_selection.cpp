#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "fitting/class_boosting.h"
#include "numerics/log_space.h"
#include "numerics/sampling.h"
#include "tree/tree.h"

namespace {

// 64 machine epsilons (2^-46): how far binning lets a residual stray outside
// its node's interval before it is treated as an error rather than rounding.
constexpr double kBinningTolerance = 1.4210854715202004e-14;
constexpr double kLn2 = 0.6931471805599453;
constexpr double kExcludedScore = -1e100;

}  // namespace

// Writes, for each variable in `vars`, the B cumulative left counts of the
// node into consecutive blocks of `cumulative`, clamping residuals that lie
// within tolerance outside the node's interval. All variables are binned in
// one pass over the node's observations: each observation's coordinates are
// adjacent in memory, so a node touches every column once rather than once
// per variable. Works on engine scratch so that no node allocates.
void class_boosting::count_left(Node* node, const std::vector<int>& vars,
                                int* cumulative) {
  const int bins = n_bins;
  const std::size_t n_scored = vars.size();
  double* bounds = bin_bounds.memptr();
  // Everything that depends only on the node and the variable is set up once
  // here, so that the loop over observations does only the per-value work.
  for (std::size_t v = 0; v < n_scored; ++v) {
    const int k = vars[v];
    bin_frame& frame = bin_frames[v];
    frame.k = k;
    frame.a = node->lower[k];
    frame.b = node->upper[k];
    const double w = frame.b - frame.a;
    const double tau =
        std::max(1.0, std::max(std::fabs(frame.a), std::fabs(frame.b))) *
        kBinningTolerance;
    frame.lowest = frame.a - tau;
    frame.highest = frame.b + tau;
    // The first guess only needs to be close: the boundary comparisons below
    // settle the bin, so a product with the reciprocal width serves as well
    // as the quotient.
    frame.guess_scale = bins / w;
    frame.bounds = bounds + v * (bins - 1);
    for (int j = 0; j < bins - 1; ++j) {
      frame.bounds[j] = split_grid[j] * w + frame.a;
    }
    frame.counts = cumulative + v * bins;
  }
  std::fill(cumulative, cumulative + n_scored * bins, 0);

  const arma::uword n_rows = residuals_boosting.n_rows;
  double* res = residuals_boosting.memptr();
  const bin_frame* frames = bin_frames.data();
  for (const arma::uword q : node->obs_index) {
    double* column = res + q * n_rows;
    for (std::size_t v = 0; v < n_scored; ++v) {
      const bin_frame& frame = frames[v];
      double t = column[frame.k];
      // Written so that NaN and infinities fail the test too.
      if (!(t >= frame.lowest && t <= frame.highest)) {
        Rcpp::stop(
            "A residual lies outside its active node interval beyond the "
            "floating-point tolerance used during binning.");
      }
      if (t < frame.a) {
        t = frame.a;
        column[frame.k] = frame.a;
      } else if (t > frame.b) {
        t = frame.b;
        column[frame.k] = frame.b;
      }
      const double* row = frame.bounds;
      // A zero-width interval makes the guess NaN; start such a value at bin 0.
      const double guess = std::floor((t - frame.a) * frame.guess_scale);
      int g = guess >= 0.0
                  ? static_cast<int>(std::min(guess, static_cast<double>(bins - 1)))
                  : 0;
      while (g > 0 && t <= row[g - 1]) --g;
      while (g < bins - 1 && t > row[g]) ++g;
      if (g < 0 || g >= bins) {
        Rcpp::stop("A residual produced an invalid bin index.");
      }
      if ((g > 0 && t <= row[g - 1]) || (g < bins - 1 && t > row[g])) {
        Rcpp::stop(
            "A residual could not be assigned to the uniform grid safely.");
      }
      ++frame.counts[g];
    }
  }
  for (std::size_t v = 0; v < n_scored; ++v) {
    int* counts = cumulative + v * bins;
    for (int i = 1; i < bins; ++i) counts[i] += counts[i - 1];
  }
}

arma::ivec class_boosting::make_left_count_vector(Node* node, int k) {
  const std::vector<int> vars{k};
  std::vector<int> counts(static_cast<std::size_t>(n_bins));
  count_left(node, vars, counts.data());
  return arma::conv_to<arma::ivec>::from(counts);
}

// A node with enough observations is scored, then a draw decides between
// stopping and splitting; a split draws its cell of the score matrix, moves
// the observations to the children and shrinks the left mass share.
bool class_boosting::split_node(Node* node) {
  const int n_here = static_cast<int>(node->obs_index.size());
  if (n_here < min_obs) return false;

  score_splits(node);
  if (draw_stop()) {
    std::vector<arma::uword>().swap(node->obs_index);
    return false;
  }
  int k;
  double l;
  draw_split_cell(k, l);
  add_children(node, k, l);
  int n_left;
  int n_right;
  partition(node, n_left, n_right);
  node->theta = shrunk_theta(node, n_left, n_right);
  add_importance(node, n_left, n_right);
  tree::set_split_constants(node);
  return true;
}

// Log Beta-binomial score of every (variable, location) cell; variables that
// are inactive or whose interval has shrunk to nothing are excluded.
void class_boosting::score_splits(Node* node) {
  const double big_n = static_cast<double>(node->obs_index.size());
  scored_vars.clear();
  for (int h = 0; h < n_vars; ++h) {
    if (active_vars[h] == 1 && !(node->upper[h] - node->lower[h] < 1e-10)) {
      scored_vars.push_back(h);
    } else {
      for (int j = 0; j < n_cuts; ++j) split_scores(h, j) = kExcludedScore;
    }
  }
  count_left(node, scored_vars, bin_counts.data());
  for (std::size_t v = 0; v < scored_vars.size(); ++v) {
    const int h = scored_vars[v];
    const int* counts = bin_counts.data() + v * n_bins;
    for (int j = 0; j < n_cuts; ++j) {
      const double m = split_grid[j];
      const double o = counts[j];
      split_scores(h, j) = log_beta(m + o, (1.0 - m) + (big_n - o)) -
                           log_beta_grid[j] - o * log_grid[j] -
                           (big_n - o) * log_one_minus_grid[j];
    }
  }
}

// One uniform draw against the stop probability, which weighs the prior's
// ln(1 - rho) against ln(rho) and the mean score of the cells.
bool class_boosting::draw_stop() {
  const double n_active = arma::accu(active_vars);
  const double log_stop = std::log(1.0 - split_prob);
  const double log_split = std::log(split_prob) -
                           std::log(n_active * (n_bins - 1)) +
                           log_sum_mat(split_scores);
  const double log_weights[2] = {log_stop, log_split};
  double stop_split[2];
  log_normalize_into(log_weights, 2, stop_split);
  const double u = Rf_runif(0.0, 1.0);
  return u < stop_split[0];
}

// A cell drawn in proportion to its score, in column-major order.
void class_boosting::draw_split_cell(int& k, double& prop) {
  log_normalize_into(split_scores.memptr(), split_scores.n_elem,
                     split_weights.memptr());
  const int chosen = one_sample(split_weights.memptr(), split_weights.n_elem);
  k = chosen % n_vars;
  prop = split_grid[chosen / n_vars];
}

// Moves the node's observations to its children, keeping their order.
void class_boosting::partition(Node* node, int& n_left, int& n_right) {
  std::vector<arma::uword>& to_left = node->left->obs_index;
  std::vector<arma::uword>& to_right = node->right->obs_index;
  const arma::uword n_rows = residuals_boosting.n_rows;
  const double* res = residuals_boosting.memptr() + node->split_dim;
  n_left = 0;
  n_right = 0;
  for (const arma::uword q : node->obs_index) {
    if (node->split_point >= res[q * n_rows]) {
      to_left.push_back(q);
      ++n_left;
    } else {
      to_right.push_back(q);
      ++n_right;
    }
  }
  std::vector<arma::uword>().swap(node->obs_index);
}

// The empirical left share shrunk towards the split location, with a rate
// that decays with the node's resolution (1 - log2 of its volume).
double class_boosting::shrunk_theta(const Node* node, int n_left,
                                    int n_right) const {
  double log_volume = 0.0;
  for (int h = 0; h < n_vars; ++h) {
    log_volume += std::log(node->upper[h] - node->lower[h]);
  }
  const double resolution = 1.0 - log_volume / kLn2;
  const double rate = std::pow(resolution, -lr_decay) * learning_rate;
  const double nl = n_left;
  const double nr = n_right;
  return (nl * rate) / (nl + nr) + (1.0 - rate) * node->split_prop;
}

void class_boosting::add_importance(const Node* node, int n_left,
                                    int n_right) {
  const double l = node->split_prop;
  const double nl = n_left;
  const double nr = n_right;
  const double n_all = n_obs;
  const double gain = (nl / n_all) * std::log(node->theta / l) +
                      (nr / n_all) * std::log((1.0 - node->theta) / (1.0 - l));
  variable_importance[node->split_dim] += gain;
}

double class_boosting::compute_splitting_prob(int) { return split_prob; }

double class_boosting::get_split_prob(Node*) { return split_prob; }

// Log prior of the tree's shape: ln(rho) + prior(left) + prior(right) at a
// split, ln(1 - rho) at a leaf. Evaluated bottom-up with an explicit stack
// (post-order), adding in the same order as the recursive definition.
double class_boosting::evaluate_log_prior(Node* node) {
  const double log_leaf = std::log(1.0 - split_prob);
  const double log_split = std::log(split_prob);
  std::vector<std::pair<Node*, bool>> pending;  // node, children done
  std::vector<double> values;
  pending.emplace_back(node, false);
  while (!pending.empty()) {
    auto [current, expanded] = pending.back();
    pending.pop_back();
    if (current->left == nullptr) {
      values.push_back(log_leaf);
    } else if (!expanded) {
      pending.emplace_back(current, true);
      pending.emplace_back(current->right, false);
      pending.emplace_back(current->left, false);
    } else {
      const double right = values.back();
      values.pop_back();
      const double left = values.back();
      values.pop_back();
      values.push_back(log_split + left + right);
    }
  }
  return values.back();
}

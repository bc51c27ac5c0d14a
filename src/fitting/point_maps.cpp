// The engine's view of one grown tree at one point; the work is the tree
// module's, which the driver calls directly on residual columns.
#include "fitting/class_boosting.h"
#include "tree/tree.h"

Node* class_boosting::find_terminal_node(Node* root, const arma::vec& x) {
  // Checked access, so a point too short for the tree fails with Armadillo's
  // message instead of reading past its end.
  return tree::descend_by(root, [&x](int k) { return x(k); });
}

double class_boosting::evaluate_density(Node* root, const arma::vec& x) {
  return tree::leaf_log_density(find_terminal_node(root, x));
}

arma::vec class_boosting::residualize(Node* root, const arma::vec& x) {
  arma::vec y = x;
  tree::residualize_from_leaf(find_terminal_node(root, x), y.memptr());
  return y;
}

double class_boosting::local_move(double x, double lower, double upper,
                                  double theta, double prop, bool is_left) {
  return tree::local_move(x, lower, upper, theta, prop, is_left);
}

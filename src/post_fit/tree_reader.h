#ifndef VELMORA_POST_FIT_TREE_READER_H
#define VELMORA_POST_FIT_TREE_READER_H

#include <RcppArmadillo.h>

#include "post_fit/post_node.h"

namespace post_fit {

// Throws unless `support` is a d x 2 box of finite bounds, lower < upper.
void validate_support(const arma::mat& support);

// A root covering the unit cube [0, 1]^d. The caller owns it.
PostNode* get_root_node(int d);

// A child of `parent` split on dimension k at relative location prop; also
// sets the parent's split point. The caller links the child into the parent.
PostNode* get_new_node(PostNode* parent, bool is_left, int k, double prop);

// `x` as an R list: a list is used as it is, anything else goes through R's
// as.list(). The value is handed to as.list() bound to a name, never spliced
// into the call, so a symbol or a call stored in a model is converted as data
// and never evaluated as code.
Rcpp::List as_tree_list(SEXP x);

// Rebuilds the tree described by `tree` (elements "d", "l", "theta", nodes in
// pre-order) below a fresh root. On failure, every node made so far is linked
// under the root, so clear_node(root) still frees all of them.
void construct_tree(PostNode* root, const Rcpp::List& tree);

// Frees a whole tree, walking back up through parent links.
void clear_node(PostNode* root);

// Owns the root of one rebuilt tree, so the tree is freed on every path out
// of the scope, including exceptions and interrupts.
class TreeGuard {
 public:
  explicit TreeGuard(PostNode* root) : root_(root) {}
  ~TreeGuard() { clear_node(root_); }
  TreeGuard(const TreeGuard&) = delete;
  TreeGuard& operator=(const TreeGuard&) = delete;

  PostNode* get() const { return root_; }

 private:
  PostNode* root_;
};

}  // namespace post_fit

#endif

// The serialized form of a tree, the only thing a fitted model keeps of it:
// an R list of three vectors "d", "l" and "theta", one entry per node in
// pre-order (a node, its left subtree, its right subtree). A split node
// stores its variable, its relative split location and its left mass share;
// a leaf stores -1 in all three.
#ifndef VELMORA_TREE_SERIALIZED_H
#define VELMORA_TREE_SERIALIZED_H

#include <RcppArmadillo.h>

#include <vector>

#include "tree/node.h"

namespace tree {

// The writer. Appends the entry of `node`, whose split, if any, is final, to
// the three vectors of its tree; a tree's entries are appended in pre-order.
void append_entry(const Node* node, std::vector<int>& d, std::vector<double>& l,
                  std::vector<double>& theta);

// The three vectors as the R list of one serialized tree.
Rcpp::List as_serialized_list(const std::vector<int>& d,
                              const std::vector<double>& l,
                              const std::vector<double>& theta);

// `x` as an R list: a list is used as it is, anything else goes through R's
// as.list(). The value is handed to as.list() bound to a name, never spliced
// into the call, so a symbol or a call stored in a model is converted as data
// and never evaluated as code.
Rcpp::List as_list(SEXP x);

// The reader. Rebuilds the serialized tree `tree` below `root`, a fresh root
// of dimension d, checking every entry as it goes. On failure, every node made
// so far is linked under the root, so freeing the root frees all of them.
void read(Node* root, const Rcpp::List& tree);

}  // namespace tree

#endif

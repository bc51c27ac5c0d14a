/*
 * Packs the state gathered by boosting() into one named R list, with three further entries when
 * train_fraction is below 1.
 */
#include "fitting/class_boosting.h"

Rcpp::List class_boosting::output() {
  const bool held_out = train_fraction < 1.0;
  const R_xlen_t size = held_out ? 9 : 6;
  Rcpp::List result(size);
  Rcpp::CharacterVector names(size);

  result[0] = Rcpp::wrap(residuals_boosting);
  names[0] = "residuals_boosting";
  result[1] = Rcpp::wrap(tree_size_store);
  names[1] = "tree_size_store";
  result[2] = Rcpp::wrap(max_depth_store);
  names[2] = "max_depth_store";
  result[3] = Rcpp::wrap(variable_importance);
  names[3] = "variable_importance";
  // Trees keep their order of acceptance, so entry i matches entry i of the size, depth and stage
  // vectors.
  Rcpp::List trees(static_cast<R_xlen_t>(tree_list.size()));
  for (std::size_t i = 0; i < tree_list.size(); ++i) trees[i] = tree_list[i];
  result[4] = trees;
  names[4] = "tree_list";
  result[5] = Rcpp::wrap(tree_stage);
  names[5] = "tree_stage";
  // These hold one entry per measured tree, rejected ones included, so they can be longer than
  // tree_list.
  if (held_out) {
    result[6] = Rcpp::wrap(improvement_curve);
    names[6] = "improvement_curve";
    result[7] = Rcpp::wrap(improvement_stage);
    names[7] = "improvement_stage";
    result[8] = Rcpp::wrap(improvement_accepted);
    names[8] = "improvement_accepted";
  }
  result.attr("names") = names;
  return result;
}

# A model is a weighted list of components. Each component carries its own
# base parts, per-variable maps and members (the tree lists of its fits), and
# its density is the mean of its members'; the model's density is the
# weighted sum of its components'. A model of one component has weight 1.
#
# A model stores them as they are read, in `components`: each a list of
# `weight`, `base`, `maps`, `coord_names`, `members` and `residuals` (the
# residual coordinates of the component's first fit at every fitted row, or
# NULL where the model does not keep them). Every reader goes through
# model_components(), and the fitting side writes through
# components_to_stored(), so that the stored layout is known to these two
# functions and to the upgrade of older formats alone.

# The names of a stored component, in their order.
component_fields <- c("weight", "base", "maps", "coord_names", "members",
                      "residuals")

# The components of a checked model, in order.
model_components <- function(model) {
  model$components
}

# Writes `components` (as model_components() reads them) into `model`.
# Fields beyond those of a stored component (such as the support a fit
# reports) are left out; residuals may be NULL or absent.
components_to_stored <- function(model, components) {
  if (length(components) < 1L) {
    abort_model("A velmora model holds one or more components, not none.")
  }
  model["components"] <- list(lapply(components, function(k) {
    list(weight = k$weight, base = k$base, maps = k$maps,
         coord_names = k$coord_names, members = k$members,
         residuals = k$residuals)
  }))
  model
}

# The model with the residual coordinates of every component dropped.
drop_component_residuals <- function(model) {
  components_to_stored(model, lapply(model_components(model), function(k) {
    k["residuals"] <- list(NULL)
    k
  }))
}

# TRUE when the model keeps the residual coordinates of its first component.
has_residuals <- function(model) {
  !is.null(model_components(model)[[1L]]$residuals)
}

component_weights <- function(components) {
  vapply(components, function(k) k$weight, numeric(1))
}

# The component of each of `n` draws, from R's current stream, for
# components of weights `weights`: one uniform per draw, the last component
# taking the uniforms below its weight, the one before it the next stretch,
# and so on; the first takes the rest. With two components a draw comes from
# the second when its uniform is below the second's weight, as blended
# models have always drawn. NULL, with no random number drawn, when a single
# component has all the weight.
pick_components <- function(weights, n) {
  if (sum(weights > 0) == 1L) {
    return(NULL)
  }
  u <- stats::runif(n)
  length(weights) - findInterval(u, cumsum(rev(weights[-1L])))
}

# The base of a model, or of every component with its weight.
components_label <- function(components) {
  labels <- vapply(components, function(k) base_label(k$base), character(1))
  if (length(components) == 1L) {
    return(labels)
  }
  weights <- vapply(component_weights(components), format, character(1),
                    digits = 3)
  each <- sprintf("%s (weight %s)", labels, weights)
  n <- length(each)
  paste("blend of", paste(each[-n], collapse = ", "), "and", each[n])
}

# Kept trees of a component, summed over its fits: `all`, and `joint`, those
# of the joint stage.
component_trees <- function(component, d) {
  stages <- unlist(lapply(component$members, function(m) m$tree_stage))
  c(all = length(stages), joint = sum(stages == d))
}

# The held-out improvement of a component's kept trees, the mean over its
# fits; NA when nothing was held out.
component_improvement <- function(component) {
  mean(vapply(component$members, function(m) {
    imp <- m$improvement
    if (is.null(imp)) NA_real_ else sum(imp$improvement[imp$accepted])
  }, numeric(1)))
}

# One line of print() for component `i` of a model of `d` variables.
component_line <- function(component, i, d) {
  trees <- component_trees(component, d)
  paste0(
    "Component ", i, ", weight ", format(component$weight, digits = 3),
    ": base ", base_label(component$base), ", ", trees[["all"]], " trees (",
    trees[["all"]] - trees[["joint"]], " marginal, ", trees[["joint"]],
    " joint)"
  )
}

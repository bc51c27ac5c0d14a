# The thresholds a fit, a choice or an evaluation depends on, in one place.
#
# Each line says what the value decides and where it was measured: a
# heading of bench/README.md, or "not measured" where the value is a
# numerical safeguard or a choice no benchmark has put to the test. The code
# that uses a value explains the rule around it. Changing one changes the
# models new fits give, and for some of them the densities of saved models:
# run the benchmark under its heading first.

# ---- choice of base: "auto" ----------------------------------------------------

# Share of the rows in each fold that scores the bases. Measured: "Choosing the defaults".
base_holdout <- 0.2
# Held-out rows the folds must score before the choice stops adding folds. Measured: "Choosing the defaults".
base_min_scored <- 200L
# Most folds scored; from 1,000 rows one fold is enough. Measured: "Time on the smallest sets".
base_max_folds <- 3L
# Rows above which the choice is made on a random subset of this many. Measured: "The three bases and blends of two".
base_max_rows <- 20000L
# Rows below which "auto" keeps the variables' own axes without choosing. Measured: "Time on the smallest sets".
base_min_rows <- 50L
# Standard errors behind the best after which a base is not fitted to later folds. Measured: "Time on the smallest sets".
base_drop_z <- 4
# Smallest gain per row for a blend of two bases: below it the gain is rounding. Not measured.
blend_min_gain <- 1e-6

# ---- training subsample of large tables ------------------------------------------

# Rows of the first training subsample of a large table, doubled while it pays. Measured: "Fits that stop growing".
growth_first_rows <- 20000L
# Most rows held out to judge the growth (a quarter of the table at most). Measured: "Fits that stop growing".
growth_held_rows <- 20000L
# Held-out gain, in nats per row, below which a doubling of the subsample ends the growth. Measured: "Fits that stop growing".
growth_tolerance <- 0.02
# Standard errors by which a larger subsample must score below the one before for the smaller to be kept. Measured: "Fits that stop growing".
growth_keep_z <- 2

# ---- blocks of rows -------------------------------------------------------------

# Values (rows x variables) per block of predict() and simulate(). Measured: "Block size".
chunk_values <- 2^16
# Blocks handed to one future at a time under a parallel plan. Measured: "Fits on several workers".
chunks_per_future <- 8L
# Values of a round of evaluation below which no minor collection follows it. Measured: "Memory of predict() and simulate()".
free_round_min_values <- 2^15

# ---- integration over cells -----------------------------------------------------

# Largest estimated error, in nats, at which a row stops refining, in models fitted before fits chose their rule. Measured: "Integrating over the cells of discrete columns".
cell_tolerance <- 0.03
# Rules a fit tries, cheapest first (first size of a ladder of 1, 3 and 9 times it, and tolerance). Measured: "Integrating over the cells of discrete columns".
cell_rule_candidates <- list(
  list(first = 4L, tolerance = 0.03),
  list(first = 4L, tolerance = 0.015),
  list(first = 6L, tolerance = 0.03),
  list(first = 6L, tolerance = 0.015),
  list(first = 8L, tolerance = 0.03),
  list(first = 12L, tolerance = 0.03),
  list(first = 12L, tolerance = 0.015),
  list(first = 16L, tolerance = 0.015)
)
# Stored rows at which a fit measures the candidates. Measured: "Integrating over the cells of discrete columns".
cell_choice_rows <- 100L
# Largest mean error, in nats, of a candidate a fit may keep. Measured: "Integrating over the cells of discrete columns".
cell_choice_error <- 0.007
# Mean error, in nats, a fit's rule over cells is held to: when every candidate misses it, larger ones are tried. Measured: "Tables whose cells hide a ridge".
cell_rule_bound <- 0.01
# Measured error, in nats, above which a fit grows its rule over cells. Three
# times the bound: Boston's candidates miss the bound by 0.006 nats, and the
# larger rule that meets it costs 12 times in predict(); a table whose cells
# hide a ridge misses it by nats. Measured: "Tables whose cells hide a ridge".
cell_rule_retry <- 0.03
# Larger ladders tried then, cheapest first; the last is the cap on a rule's points (1,152). Fixed lattices of 256 and 1,024 points did no better on a ridge along the diagonal of two columns' cells. Measured: "Tables whose cells hide a ridge".
cell_rule_larger <- list(
  list(sizes = c(32L, 96L, 288L), tolerance = 0.01),
  list(sizes = c(64L, 192L, 576L), tolerance = 0.005),
  list(sizes = c(128L, 384L, 1152L), tolerance = 0.0025)
)
# Points of the fixed lattice the larger ladders are measured against, finer than the largest. Measured: "Tables whose cells hide a ridge".
cell_fine_reference_points <- 2048L
# Rule sizes of the reference the candidates are measured against. Measured: "Error of the integration over cells".
cell_reference_sizes <- c(16L, 48L, 144L, 432L)
# Tolerance of that reference, six times finer than the finest candidate's. Measured: "Error of the integration over cells".
cell_reference_tolerance <- 0.005

# ---- reading columns --------------------------------------------------------------

# Grid steps of rounding noise a recorded value may carry. Not measured.
grid_tolerance <- 1e-3
# Share of the largest magnitude below which two distinct values are one. Not measured.
recorded_noise <- 1e-12
# Grid steps below this share of a column's spread are the precision it was stored to, and the grid note leaves them out. Measured: "Which grids the note names".
recorded_precision_share <- 1e-5
# Finest grid looked for, as a part of a value's magnitude, so that grid indices stay exact. Not measured.
recorded_max_index <- 1e10
# Most distinct values of a column read as index codes. Measured: "Atoms, caps, floors and codes".
codes_max_values <- 20L
# Fewest rows of every code of a column read as codes. Measured: "Atoms, caps, floors and codes".
codes_min_rows <- 5L
# Fewest grid steps between two neighbouring codes. Measured: "Atoms, caps, floors and codes".
codes_min_gap <- 4
# Most distinct whole values of a numeric column weighed as categories on held-out rows. Measured: "Whole numbers of few values as categories".
category_max_values <- 4L
# Nats a row by which categories must beat a count on held-out rows. Measured: "Whole numbers of few values as categories".
category_min_gain <- 0.02
# Fewest rows on which a tie to a measurement makes a column categories: on mtcars' 24 training rows, ties found by chance lost 0.25 nats a row. Measured: "Whole numbers of few values as categories".
category_tie_min_rows <- 50L
# Most rows the choice of categories scores, evenly spaced. Not measured.
category_choice_rows <- 5000L
# Folds of the held-out score of the choice of categories. Not measured.
category_choice_folds <- 5L
# Smallest share of the rows at an atom. Measured: "Atoms, caps, floors and codes".
atom_min_share <- 0.01
# Fewest rows at an atom. Measured: "Atoms, caps, floors and codes".
atom_min_count <- 5L
# How many times its neighbours' mean count an atom must hold. Measured: "Atoms, caps, floors and codes".
atom_ratio <- 4
# Grid cells (or distinct values) on each side that are an atom's neighbours. Measured: "Atoms, caps, floors and codes".
atom_reach <- 5L
# Chance under the neighbours' counts below which a value's count makes it an atom. Measured: "Atoms, caps, floors and codes".
atom_chance <- 1e-3
# Smallest share of the rows at an atom strictly inside the range of a recorded column. Measured: "Atoms, caps, floors and codes".
atom_grid_share <- 0.05
# Fewest rows at an atom strictly inside the range of a recorded column. Measured: "Atoms, caps, floors and codes".
atom_grid_count <- 10L
# Share of an atom's neighbours' rows its interval absorbs. Measured: "Atoms, caps, floors and codes".
atom_absorb <- 0.1
# Narrowest atom interval, as a share of the range. Measured: "Atoms, caps, floors and codes".
atom_min_width <- 1e-3
# Widest atom interval, as a share of the range. Measured: "Atoms, caps, floors and codes".
atom_max_width <- 0.1

# ---- support and maps -------------------------------------------------------------

# Smallest value, as a share of the range, below which a positive column is floored at 0. Measured: "Atoms, caps, floors and codes".
positive_floor_reach <- 0.01
# Most distinct values of a numeric column bounded by default by their cells (an indicator). Measured: "A floor at 0 for counts".
few_values <- 2L
# Share of the sample range added to each side of the body of a map with tails. Measured: "Supports: the map of unbounded variables".
body_margin <- 0
# Share of [0, 1] held by each tail of a map, that of the 0.1.0 default box. Measured: "Supports: the map of unbounded variables".
tail_share <- 0.05 / 1.1
# Scales beyond the body after which a tail decays like t^-2 rather than exp(-t). Measured: "Supports: the map of unbounded variables".
tail_switch <- 30

# ---- degenerate data and whitening --------------------------------------------------

# Eigenvalue, as a share of the largest, below which columns are collinear. Not measured.
degenerate_ratio <- 1e-8
# Rows, spaced evenly through a larger table, on which the collinearity check first reads its answer. Measured: "Reading long columns".
collinear_sample_rows <- 20000L
# Factor by which the sample's bound must clear degenerate_ratio before all rows are left unread. Not measured.
collinear_sample_margin <- 100
# Variance, as a share of the largest, that a whitened axis keeps at least. Not measured.
whiten_floor <- 1e-10

# ---- the mixture base -------------------------------------------------------------------

# Standard deviations beyond which a component's tails decay like a power. Measured: "The mixture base".
mixture_radius <- 8
# The mass of a component's tail beyond that radius, and the scale of its power decay, which follow from it.
mixture_tail_log_mass <- stats::pnorm(-mixture_radius, log.p = TRUE)
mixture_tail_scale <- exp(
  mixture_tail_log_mass - stats::dnorm(mixture_radius, log = TRUE)
)
# Rows given to the mixture fit, drawn at random above it. Measured: "The mixture base".
mixture_max_rows <- 10000L
# Rows transformed at once, bounding the working matrices of a block. Not measured.
mixture_block_rows <- 32768L
# Relative ridge added to every component covariance. Not measured.
mixture_ridge <- 1e-10
# Rows above which only "VVV" is fitted, not "EEE". Measured: "Accuracy against other density estimators".
mixture_models_max_rows <- 500L
# Rows on which the number of components and covariance model are chosen, drawn at random above it. Measured: "A mixed table of the size people have".
mixture_choice_rows <- 3000L
# Rows of the hierarchical clustering that starts every EM run. Measured: "The mixture base".
mixture_hc_rows <- 1000L
# Relative change of the log-likelihood at which every candidate's EM stops. Measured: "Accuracy against other density estimators".
mixture_rough_tol <- 1e-4
# Candidates of best BIC that run on to mclust's tolerance. Measured: "Accuracy against other density estimators".
mixture_refine <- 5L
# Rows per mapped variable a combination of levels needs for a mixture of its own. Measured: "The mixture base conditioned on the categorical columns".
mixture_group_rows <- 5
# Variance, as a share of all rows', below which a group keeps the pooled mixture. Not measured.
mixture_group_min_var <- 1e-6
# Rows from which a group's own mixture stands alone, unblended. Measured: "The mixture base conditioned on the categorical columns".
mixture_shrink_rows <- 1000L
# Share of the pooled mixture in a group's blend at which the group keeps the pooled one alone. Measured: "The mixture base conditioned on the categorical columns".
mixture_max_pooled_share <- 0.95
# Largest combinations of levels fitted first; when none of them keeps a mixture of its own, the rest are not fitted. Chosen, not tuned: the fit time it saves is measured in "Speed" (mixed54).
mixture_group_probes <- 5L

# ---- the table of categorical columns -----------------------------------------------

# Pseudo-rows spread over the levels of every margin. Measured: "The table of categorical columns".
table_margin_prior <- 1
# Most columns a column of the chain is conditioned on. Measured: "The table of categorical columns".
table_max_parents <- 3L
# Largest table (joint, or one conditional) a part stores. Measured: "The table of categorical columns".
table_max_cells <- 2^20
# Share of a row each occupied cell keeps back at least for the cells the data lack. Measured: "The table of categorical columns".
table_min_discount <- 0.1

# ---- plots ------------------------------------------------------------------------

# Variables with a row of their own in the importance view; the others share
# one row. Not measured: 20 rows stay legible on a 7-inch device.
importance_top <- 20L
# Up to this many more variables than importance_top still get a row each,
# rather than a row of others that hides only a few. Not measured.
importance_slack <- 5L
# Lines of names of the others beneath the importance view. Not measured.
importance_caption_lines <- 3L

# ---- small tables ---------------------------------------------------------------

# Multipliers of the normal-scale bandwidth of the kernel estimates stacked with one Gaussian below base_min_rows rows. Measured: "Small tables against a kernel estimate".
small_table_widths <- c(0.7, 1.5)
# Weight below which a member of the stack is dropped. Not measured.
small_table_min_weight <- 0.01
# Most EM steps fitting the stack's weights. Not measured.
small_table_em_steps <- 500L

# ---- tables with missing values ---------------------------------------------------

# The base of a table with holes of fewer rows than base_min_rows, which
# "auto" does not score bases on: the draws that fill the holes need the links
# between columns, and a few dozen rows give the trees too little to find
# them. A choice of `base =`, as a user would make it. Measured on mtcars
# (32 rows, four folds, mpg and wt missing): the mean of five draws was off
# by 0.57 sd whitened, 1.14 sd without a base.
holes_small_base <- "whiten"

# ---- categories decided by a measurement --------------------------------------------

# Rows below which no category is tied to a measurement. Not measured.
tie_min_rows <- 20L
# Rows the measurement, bins and smoothing are chosen on. Measured: "Categories tied to measurements".
tie_max_rows <- 2000L
# Most bins of the measurement. Measured: "Categories tied to measurements".
tie_max_bins <- 8L
# Fewest rows in a bin when the cuts are grown. Measured: "Categories tied to measurements".
tie_min_leaf <- 5L
# Pseudo-rows toward the margin in each bin, one chosen on held-out rows. Measured: "Categories tied to measurements".
tie_priors <- c(0.05, 0.2, 1, 5)
# Share of the category's held-out entropy the measurement must explain. Measured: "Categories tied to measurements".
tie_min_share <- 0.9

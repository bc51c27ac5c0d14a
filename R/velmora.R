#' Fit a density model by boosting random partition trees
#'
#' Estimates the joint density of the columns of `x`. The data pass through
#' the base (see Base) and are mapped onto the unit cube by a monotone map
#' per variable (see Support), and trees are fitted in stages: one
#' marginal stage per variable, in which only that variable may be split, then
#' a joint stage in which every variable may be split. Each tree is grown at
#' random on a random training part of the current residual coordinates and
#' kept only while a moving average of its improvement on the held-out part
#' stays at or above `improvement_threshold`; a rejected tree ends its stage.
#'
#' @section Support:
#' Each variable has a lower and an upper bound, and either may be infinite.
#' By default every variable is unbounded, `(-Inf, Inf)`, so that every
#' finite point gets a positive density, however far from the data, with
#' these exceptions, the first two for columns whose values stand for
#' cells (see Discrete columns and Recorded columns): one of only two
#' distinct values is
#' bounded by their cells, and one whose smallest value is exactly 0 (a
#' count, an amount with an atom at 0) is bounded below at the lower edge of
#' the cell of 0, or of the atom interval of 0, and unbounded above, so
#' that its draws are never negative. A column of positive values very
#' near 0 against its spread is bounded below at 0, and a column with an atom at
#' its smallest or largest value is bounded there (see Atoms, caps, floors
#' and codes). Other columns keep an unbounded lower side: a smallest value
#' such as 709 says nothing about where the scale ends. A given `support`
#' is used as it is. Each
#' variable is mapped onto \[0, 1\] by a fixed, monotone map chosen by its
#' bounds, and the trees are fitted on the unit cube:
#' \itemize{
#'   \item both bounds finite: the affine map of the box, as in velmora
#'     0.1.0 (a model fitted with the same finite box under the same seed has
#'     the same trees);
#'   \item unbounded: an affine body over the sample range, holding 1/1.1
#'     (about 91%) of \[0, 1\], and on each side a tail holding the rest,
#'     0.05/1.1 (about 4.5%). On the sample range this is the affine map of
#'     the range widened by 5% on each side, the default box of velmora
#'     0.1.0. Beyond the sample the density of the map falls off
#'     exponentially, with a scale of 5% of the sample range, and after 30
#'     scales like `1 / x^2`, so that its logarithm stays finite for every
#'     finite `x`;
#'   \item half-bounded, such as `c(0, Inf)` for positive data: an affine
#'     body from the finite bound to the extreme value of the sample, and one
#'     tail on the open side.
#' }
#' A column with no spread gets a body of half-width `max(0.5, 0.05 *
#' |value|)` around its value. The choice of this map is measured in the
#' package's benchmarks (`bench/README.md` in the sources). The density in
#' data units is the density on the unit cube times the derivative of the
#' maps, computed in log form, so that it stays finite and accurate far out
#' (at `1e300`, say). The density
#' is zero outside a finite bound: [predict.velmora()] returns `-Inf` there
#' and [simulate.velmora()] never draws there. The maps are stored in the
#' model as plain numbers (element `maps` of each component).
#'
#' @section Base:
#' Trees split along the coordinate axes, so a density whose mass lies along
#' slanted directions (strongly correlated variables) or in slanted, curved
#' clusters takes many small boxes to follow. A base maps the continuous
#' variables whose support is unbounded on both sides (by default, all
#' continuous variables but recorded ones floored at 0, see Support) before
#' the trees; bounded and discrete variables
#' keep their own maps, and the log determinant of the base enters the
#' density.
#' \itemize{
#'   \item `base = "whiten"` centres them, rotates them onto their principal
#'     axes and scales them to unit variance.
#'   \item `base = "mixture"` fits a Gaussian mixture to them with
#'     \pkg{mclust} (1 to 9 components with full covariances, on at most
#'     10,000 rows drawn at random; the number of components, and up to 500
#'     rows whether they share one covariance matrix (`"EEE"`) or each have
#'     their own (`"VVV"`), chosen by BIC) and maps them through its Rosenblatt
#'     transform: each variable through its conditional distribution given
#'     the ones before it. The trees then fit what the mixture misses. The
#'     coordinates come out in (0, 1) and keep the affine map of \[0, 1\];
#'     the tails of each component beyond 8 standard deviations decay like a
#'     power, so that every finite point keeps a finite log density.
#'     With factor, character or logical columns the mixture is conditioned
#'     on them: for every combination of their levels with at least 5 rows
#'     per mapped variable, a mixture is fitted to those rows alone (as
#'     above) and kept when its BIC on them beats the log-likelihood of the
#'     mixture of all rows there. Below 1,000 rows it is blended with the
#'     mixture of all rows, with the weight that scores each fifth of the
#'     combination's rows best under a fit to the other four fifths, so
#'     that a small group is not narrower than its next rows; a combination
#'     whose blend would give the mixture of all rows 95% or more keeps that
#'     mixture alone. Each row is mapped through the mixture of
#'     its combination (read from the cells its levels fall in), and rows of
#'     other or unseen combinations through the mixture of all rows. The
#'     density is the probability of the combination (from the trees, or
#'     the table part) times that combination's continuous density, so each
#'     class keeps its own measurements: in draws from a fit to `iris`,
#'     short petals come from setosa alone (from every species before).
#'   \item `base = "none"` leaves the variables on their own axes: structure
#'     aligned with them (thresholds, clusters on a grid, flow-cytometry
#'     gates) is best left so.
#' }
#'
#' Whatever the base, a factor, character or logical column that one
#' numeric column nearly decides (a flag that is a threshold of a
#' measurement, a band of it) is drawn given that column: its
#' probabilities are those of the bin of the measurement a row falls in,
#' the bins cut where the classes change, with the cuts, their number (at
#' most 8) and the smoothing toward the column's margin chosen on held-out
#' rows (five folds by rank of the measurement, no random numbers). It is
#' kept when the held-out rows show the measurement removing at least 90%
#' of the column's entropy, and the column then leaves the table part and
#' the groups of the mixture. The rule then holds in draws: in a
#' logical that is a threshold of a measurement on 150 rows it broke in
#' 5.3% of draws before and 0.5% now, and low birth weight in `birthwt`
#' from \pkg{MASS} broke in 39% and 0.3% (see `bench/README.md` in the
#' sources).
#'
#' `base = "auto"` (the default) decides on the data. It splits the rows
#' at random into five folds and, for as many folds as it takes to score at
#' least 200 rows but at most three (three below 500 rows, one from 1,000
#' rows on), fits the three bases to the other four folds under the same
#' seed and scores them on the fold. The mixture's covariance model and number of
#' components are chosen once, on all rows (that mixture is the final
#' one), and each fold estimates its weights, means and covariances again
#' from its training rows alone, so that they have not seen the rows that
#' score them; the groups of a conditioned mixture are chosen on all rows
#' in the same way, and each fold fits the chosen ones again to its
#' training rows. The folds run in turn, and a base whose held-out score falls
#' behind the best by more than four standard errors is not fitted to the
#' later ones (it is compared on the rows it was scored on). A base
#' other than `"none"` is kept when its mean held-out gain over `"none"` is
#' positive and larger than its standard error, and of those the best
#' scoring; otherwise, where the bases are too close to tell, the variables
#' keep their own axes.
#'
#' It then weighs blends of two bases, the density `(1 - w) f_a + w f_b`
#' of the fits of bases `a` and `b`: for each pair, the weight `w` in
#' \[0, 1\] with the best mean held-out log density of the blend (the best
#' of a grid of 0.05, refined by a one-dimensional search; `a` is the base of
#' the pair that scores better alone). The best pair is kept when its gain,
#' row by row, over the best single base is positive and larger than its
#' standard error; then `a` is the chosen base. A blend costs a second fit
#' to all rows and doubles the model, and the bases of small or flat data
#' are seldom told apart by that much, so those keep one base. On the
#' package's benchmark of six data sets, a blend picked on validation rows
#' beat the best single base fitted twice (`n_models = 2`, the same cost)
#' on five or six of them, by 0.2 nats per row on average.
#'
#' The model is then fitted to all rows with the chosen base, and for a
#' blend with the second base too; `n_models` > 1 averages fits within each
#' component. The model keeps both in the element `components`;
#' [predict.velmora()] gives the log of the blended density (taken in log
#' space), [simulate.velmora()] draws each point from one component with
#' the weights, and [print.velmora()], [summary.velmora()] and
#' [residuals.velmora()] describe each component with its weight. Above 20,000 rows the choice is made on a random subset of
#' 20,000. The decision and the held-out scores are kept in `base_choice`
#' and shown by [summary.velmora()]. With a single continuous unbounded
#' variable there is nothing to choose and `"auto"` means `"none"`;
#' `base = "whiten"` or `"mixture"` without any is an error. Below 50 rows
#' the held-out scores say too little, and the trees find few links between
#' columns: `"auto"` uses the mixture base, given at least 5 rows per
#' variable it maps, `"none"` with fewer, and records why in
#' `base_choice`. Its mixture stacks one Gaussian fitted to the rows with
#' two Gaussian kernel estimates (one component at each row, the
#' normal-scale bandwidth matrix times 0.7 and 1.5), weighted so that each
#' row's density under the stack fitted to the other rows is highest
#' (leave-one-out, in closed form); a member of weight below 0.01 is left
#' out. On seven tables of 15 to 50 rows of R's datasets and \pkg{MASS},
#' leave-one-out, this scores above \pkg{ks}'s kernel estimate on six and
#' 0.04 to 0.23 nats per row below it on `women` (15 rows on a curve;
#' the fit's random numbers move that score by 0.2), where one Gaussian
#' lost by 0.36 to 0.54.
#'
#' @section Degenerate data:
#' Data whose continuous columns are exactly collinear, or that have no
#' more rows than continuous columns, lie on a lower-dimensional set and
#' have no density in the full space: the fit warns (class
#' `velmora_warning`), naming the columns involved, found from the
#' eigenvectors of the correlation matrix of the continuous columns whose
#' eigenvalues are below `1e-8` times the largest. A base never divides by
#' such a vanishing spread: when the correlation matrix of the continuous
#' unbounded columns has that condition (or one of them is constant),
#' `"auto"` does not consider whitening or the mixture (it uses `"none"` and
#' records why), and `base = "whiten"` or `"mixture"` is an error naming the
#' columns. A sample too small for `train_fraction` is refused with the
#' smallest number of rows that can be fitted (2 with the defaults).
#'
#' @section Several fits:
#' With `n_models` > 1 the model is the equal-weight mixture of `n_models`
#' fits that differ only in their random numbers: the mean of their
#' densities. Averaging smooths the random placement of the splits: on the
#' package's benchmark four fits raised the held-out log-likelihood by 0.01
#' to 0.1 nats on most data sets and made it less dependent on the seed, at
#' four times the cost of fitting, evaluating and storing one fit, which is
#' why the default is a single fit. Each fit is
#' seeded with one value drawn by `sample.int()` from R's generator, so the
#' whole model reproduces under [base::set.seed()] and does not depend on the
#' order in which the fits run. A single fit draws no seed: it uses the
#' stream as it stands, as models always have.
#'
#' Random numbers used, in order, after the spreading of discrete and then
#' recorded columns (see Discrete columns and Recorded columns): for `base = "auto"` with two or more free
#' variables and at least 50 rows, the subset of rows (above 20,000 rows),
#' the folds (`sample()`), one seed per scored fold, what the mixture fit
#' to all rows draws and what each fold's mixture fit draws (each time the
#' mixture of all its rows, then the groups of a conditioned mixture in the
#' order of their codes); then, for `base = "mixture"` given, what its fit
#' draws (the rows it uses, above 10,000, and the rows that start its EM
#' runs, above 1,000; then its groups', by the same rules on their rows;
#' under `"auto"` the final mixture, groups included, is the one fitted to
#' all rows while choosing, and draws nothing more); then one seed per fit
#' when `n_models` > 1. A
#' blend fits the first base's parts, then the second's, then draws one seed per fit, `n_models` for the first component, then
#' `n_models` for the second, even when `n_models` is 1.
#'
#' @section Large tables:
#' Past some tens of thousands of rows the held-out score of a fit hardly
#' moves as rows are added, while its time grows with them. By default
#' (`max_rows = NULL`), a table with enough rows to hold out a quarter of
#' them (at most 20,000) and still leave twice 20,000 is fitted on a
#' training subsample that grows while it pays: the rows are put in a random
#' order, the last ones are held out, and the trees are fitted on the first
#' 20,000 of the others, then on twice as many, and so on (the last step
#' takes every row not held out), while the held-out mean log density of a
#' fit gains more than 0.02 nats per row on the fit before. The fit kept
#' is the largest tried, unless its held-out score fell below the one
#' before by more than two standard errors: a difference within the noise
#' of the held-out rows says nothing against more rows. The base is chosen once, on the first 20,000 rows of
#' that order (see Base); the held-out rows also measure the rule
#' over cells (see Discrete columns in [predict.velmora()]). The table part
#' of categorical columns and the support are those of all rows. Smaller
#' tables are fitted on all rows, as always.
#'
#' `max_rows = Inf` fits every row (the time grows with the rows; see the
#' package's benchmarks, `bench/README.md` in the sources), and a number
#' fits that many rows drawn at random, without growing. [print.velmora()]
#' and [summary.velmora()] say how many rows the trees were fitted on, and
#' the model keeps the record in `subsample`. The random order of the rows
#' is drawn with `sample.int()` after the spreading of discrete and recorded
#' columns and before anything else, so the fit reproduces under
#' [base::set.seed()]; the base choice and each size tried then draw what a
#' fit draws.
#'
#' @section Discrete columns:
#' Integer, logical, factor, ordered-factor and character columns of `x` are
#' discrete, and so are numeric columns named in `discrete` or `step`. Each
#' value of a discrete column owns a cell: `[v - step/2, v + step/2]`, where
#' `step` is 1 for integers, logicals (FALSE is 0, TRUE is 1) and factor
#' level codes (level k is k), and for a numeric column the smallest gap
#' between its distinct values unless given in `step`. The trees are fitted to
#' the data with each discrete value spread uniformly inside its cell, so
#' that the model does not pile mass onto the recorded values.
#'
#' The spreading draws from R's generator before the trees are grown:
#' `nrow(x)` uniform numbers per discrete column, all rows of the first
#' discrete column, then of the next, in column order. A model without
#' discrete columns draws nothing extra, and a fit stays reproducible under
#' [base::set.seed()].
#'
#' Factor, character and logical columns have the bounded support that
#' covers their cells (any row given for them in `support` is replaced).
#' Integer and other discrete numeric columns follow the rules of
#' continuous columns, with finite bounds moved out to the edge of the cell
#' of the first and last value inside them; by default, one with only two
#' distinct values is bounded by their cells, so that its draws stay among
#' the values a row can hold, and one whose smallest value is 0 (a count) is
#' bounded below at the cell of 0, `-step/2`: it never draws a negative
#' count, and [predict.velmora()] gives `-Inf` below that edge, as outside
#' any bound.
#'
#' [predict.velmora()] then gives the log of the probability of the discrete
#' values times the density of the continuous ones, and
#' [simulate.velmora()] returns each column in its class.
#'
#' @section Recorded columns:
#' Most numeric columns are measurements written down on a grid: whole
#' units, one decimal, counts stored as doubles. Taken as exact, such a
#' column is a set of spikes, the model piles its mass onto the recorded
#' values and held-out log densities run into the hundreds. A double column
#' (or a Date, POSIXct or difftime column) that is not named in `discrete` or
#' `step` and whose values sit on a regular grid `origin + k * step` is
#' recorded: the variable is continuous, and each value was rounded to the
#' grid. The step is the unit of the decimals the values were written to,
#' coarsened to the greatest common step of their offsets; a column with
#' few ties and a very fine grid stays continuous, and a tied column on no
#' grid stays continuous with a message saying why. A Date column is
#' recorded by day.
#'
#' The fit sees each recorded value spread uniformly over its grid cell
#' `[v - step/2, v + step/2]`. An atom, one value holding far more rows than
#' its neighbours (a floor, a cap, a zero), is spread over an interval of
#' its own, wide enough for the trees to follow and narrow enough to take in
#' few other rows. [predict.velmora()] gives the mean density over the
#' point's cell (over the atom's interval for a point inside it): a density
#' in the column's own units, never a mass. [simulate.velmora()] returns
#' values on the grid, and atoms at their value, at their share of the data.
#' A recorded column with only two distinct values (an indicator) is
#' bounded, unless `support` is given, by the cells of its two values (as
#' are integer and other discrete numeric columns with two values): its
#' draws stay among the values a real row can hold (no -1 or 2 for a 0/1
#' column), and [predict.velmora()] gives `-Inf` beyond them. Likewise a
#' recorded column whose smallest value is 0 is bounded below, unless
#' `support` is given, at the lower edge of the cell of 0 (of the atom
#' interval of 0 when 0 is an atom, such as a zero in most rows): its draws
#' are never negative, and a new point below that edge gets `-Inf`.
#'
#' The fit names the recorded columns and their steps once, as a
#' `recorded = c(...)` that can be pasted into the call; given steps are not
#' announced again. `recorded = FALSE` turns the treatment off for every
#' column, and `NA` as a column's step for that column: the fit is then the
#' one of velmora 0.2.0 under the same seed.
#'
#' The spreading draws from R's generator after that of discrete columns:
#' `nrow(x)` uniform numbers per recorded column in one call, all rows of
#' the first recorded column, then of the next, in column order. A model
#' without recorded columns draws nothing for them.
#'
#' @section Atoms, caps, floors and codes:
#' An atom is a single value of a numeric column held by far more rows than
#' a continuous density would put there: at least 1% of the rows and 5
#' rows, at least 4 times as many as its neighbouring values (or grid
#' cells) hold on average, and more than chance would pile on any one value
#' of the column. On a grid, a value inside the range of the column needs
#' at least 5% of the rows and 10 rows: its cell already gives it its share,
#' and values shared by groups of rows (the tax rate of a town's tracts)
#' stay on their cells. It is found whether or not the column lies on a grid (a
#' column with atoms and no grid is recorded, with step `NA`). Each atom is
#' spread over an interval of its own whose width comes from the rows
#' around it, and is drawn back as its value. The trees smooth an atom
#' like any bump and would give it only part of its share, so after the fit
#' the density is weighted, by one factor inside the interval of each atom
#' at a column's smallest or largest value or off a grid, and one outside
#' them, so that each such interval holds the atom's share of the rows (the factors are fitted on 32,768 of the
#' model's own draws, from a fixed seed that leaves R's stream alone, and
#' kept as `atom_weights`). At an atom, [predict.velmora()] gives the mean
#' density over that interval: the atom's share of the rows divided by its
#' width, a finite, moderate density in the column's units rather than a
#' probability; any point inside the interval gets the same value. Draws
#' hold each weighed atom at its share of the rows, within sampling error.
#'
#' Unless `support` (or `columns`) says otherwise, a column with an atom at
#' its smallest or largest value (a cap such as "100 or more") is bounded
#' there, at the edge of the atom's interval: draws never pass the cap, and
#' a new point beyond it gets `-Inf`. A column of positive numbers whose
#' smallest value is within 1% of its range from 0 (a crime rate, an
#' income) is bounded at 0 in its support. Any other numeric column (not a
#' date) whose
#' values are all at least 0 and whose support is not bounded below (an
#' amount, a weight, a count from 1) has a floor at 0, or on a grid at the
#' lower edge of the cell of 0: the column stays unbounded for the trees,
#' and so keeps its place in the base, and the fitted density is truncated
#' at the floor after the fit, by a weight of 0 below it in
#' `atom_weights`, the rest renormalised. Its draws, those given other
#' columns and the values [impute()] fills in are never below the floor, and
#' a new point below it gets `-Inf` from [predict.velmora()].
#'
#' A numeric column of at most 20 distinct values, each held by at least 5
#' rows, with two neighbouring values at least 4 steps of its grid apart
#' (index codes such as 1 to 8 and 24) is read as codes: the trees see the
#' rank of each value, draws fall only on the values the column has, and
#' [predict.velmora()] gives the mass of a code, and `-Inf` to a value
#' between codes. A step given in `step` keeps a column a count.
#' A column of whole numbers (integer or double) of very few values, such
#' as a 0/1 indicator or a class 1/2/3, can be read as categories of those
#' values: give it the kind `"categorical"` in the table of
#' [velmora_columns()]. The table of the categorical columns and the
#' mixture conditioned on them then take it in, its draws are only those
#' values, in the column's own type, and [predict.velmora()] gives the
#' probability of a value and `-Inf` to any other. By default such columns
#' stay counts (or recorded): on held-out rows the reading as categories
#' gained on some tables and lost on others (`bench/categories.R` in the
#' sources).
#' [velmora_columns()] shows each of these readings (kind `"codes"` with
#' the codes in `levels`, kind `"categorical"` with the values in `levels`
#' and a `note`,
#' atoms and their widths, and the bounds) and takes them back edited.
#'
#' @section Constant columns:
#' A column holding a single value in every row (of two or more) is a point
#' mass, and the fit says so, naming it. It is kept out of the trees, which
#' see the other columns only: the model is the density of the other
#' columns at that value, and zero elsewhere. [predict.velmora()] gives
#' `-Inf` to rows with any other value, and [simulate.velmora()] returns the
#' value. Such columns are kept in the model's element `constants`. A sample
#' in which every column is constant is refused.
#'
#' @section Dates and times:
#' Date, POSIXct and difftime columns are continuous variables in their own
#' units: days, seconds since 1970 and the difftime's units. New points may
#' give them in their class (a POSIXct in any time zone, a difftime in any
#' units) or as plain numbers in those units. [simulate.velmora()] returns
#' them in their class, with the time zone and units of the data.
#'
#' A factor with an `NA` level (see [base::addNA()]) holds that level like
#' any other.
#'
#' @section Categorical columns:
#' With two or more factor, character or logical columns, their joint
#' distribution is fitted first, and the trees only correct it. The joint is
#' the table of the observed combinations of their values, smoothed toward
#' the product of the columns' margins so that an unseen combination keeps a
#' small mass; how much is chosen by scoring each row with the counts of the
#' other rows. When the table has more cells than there are rows, it is a
#' chain of conditionals instead: each column given up to three of the
#' columns just before it, as many as score best on the left-out rows. The
#' table is kept when, scored the same way, it beats the product of the
#' margins (a sparse joint table that does not is replaced by the chain,
#' which keeps only the links the left-out rows support); columns that the
#' left-out rows show independent keep their plain cells. This draws no
#' random numbers.
#'
#' The trees then see each categorical value not in a cell of width one but
#' in its interval of the conditional distribution given the columns before
#' it (the discrete Rosenblatt transform): the value's cell is mapped onto an
#' interval whose width is its conditional probability, and the log of the
#' table's mass enters the log density like the Jacobian of the map. So the
#' probability of a row's categorical values is the table's, corrected by
#' the trees, which also carry their dependence on the continuous columns.
#' The table is kept in the `base` of each component as a part of type `"table"`.
#'
#' @section Progress:
#' A fit of many rows takes a while: 20 to 50 seconds for 100,000 rows of
#' five variables, and `base = "auto"` and `n_models` multiply the fits. A
#' call reports its progress through the package progressr, if it is
#' installed, as one bar from 0 to 100%: reading the data, the base choice
#' (its set-up, then each fit of a base to a fold's rows, a base left
#' behind counting its later folds as done), the final fits, and the
#' measure of the rule that integrates over cells, each with a share of the
#' bar about in proportion to its time. A table with missing values gives
#' each of its fits an equal share of the one bar. Each fit is reported as
#' it starts and as it ends, labelled: `"base choice, fold 1 of 2, base
#' whiten"` for the held-out fits that choose the base, `"final fit (base
#' none)"` for the fit to all rows, and `"final fit (base none), member 2
#' of 4"` for the members of an averaged model, and `"final fit (base
#' mixture), component 1 of 2"` (followed by `", member 2 of 4"` for
#' averaged ones) for the fits of a blend. Nothing is shown unless progress
#' handlers are on: in an interactive session call
#' `progressr::handlers(global = TRUE)` once, and every later call shows
#' its progress; in a script or function, wrap the call in
#' `progressr::with_progress()` (with `enable = TRUE` outside interactive
#' sessions, where progressr is off by default). Handlers that show
#' messages, such as `progressr::handlers("progress")`, show the label of
#' the fit under way; the default text bar shows only the count. Under a
#' parallel [future::plan()] the reports come back from the workers (see
#' [velmora_parallel]). Progress draws no random numbers, so the model is
#' the same with or without it.
#'
#' @section Messages:
#' Everything a fit says goes through [message()], as classed conditions
#' (class `velmora_message` and one below), so that [suppressMessages()]
#' silences all of it and a handler can keep one kind:
#' \itemize{
#'   \item `velmora_message_columns`: notes on how columns are read (values
#'     recorded on a grid, atoms, index codes, constant columns, tied
#'     columns where no grid was found), given once per fit, after the
#'     arguments are checked. A grid whose step is below 1e-5 of the
#'     column's interquartile range is the precision its values were stored
#'     to (ratios, unit conversions) and is not named in the note; the fit
#'     still spreads the values over it.
#'   \item `velmora_message_progress`: with `verbose = TRUE`, one line per
#'     stage of the fit (read input, read columns, check rows, fit layers,
#'     choose base, prepare components, fit members, measure cell rule),
#'     with what it did, the fits it ran and the trees they kept, and its
#'     seconds. The condition holds them too, as `stage`, `seconds`, `fits`
#'     and `trees`.
#'   \item `velmora_message_cell_rule`: given once by a fit whose rule over
#'     the cells of discrete and recorded columns (see `cell_rule` in
#'     [summary.velmora()]) misses its bound of 0.01 nats mean error by
#'     more than 0.03 nats, and still misses it at the largest rule tried
#'     (1,152 points), with the rule kept as the
#'     field `cell_rule`. Columns that follow one another within a few grid
#'     steps put the mass of a cell on a thin ridge that lattices miss.
#' }
#' To keep the verbose lines and drop the notes:
#' `withCallingHandlers(velmora(x, verbose = TRUE), velmora_message_columns
#' = function(m) invokeRestart("muffleMessage"))`.
#'
#' @section Stored data:
#' The object keeps the residual coordinates of all rows (see
#' [residuals.velmora()]), all rows of `x` as the fit read them (element
#' `training_rows`, for [predict()][predict.velmora] and
#' [logLik()][logLik.velmora] without `newdata`) and an evenly spaced
#' subsample of at most 2000 of them, used by [plot.velmora()]. Taking the
#' rows evenly spaced rather than at random leaves the random-number stream
#' untouched. The training rows take as much memory as the residual
#' coordinates, `8 * nrow(x) * ncol(x)` bytes; the log densities of the
#' training rows are not computed during the fit, where with discrete or
#' recorded columns they would add up to half its time. [velmora_save()]
#' leaves all three out of the file unless asked to keep them.
#'
#' @section Formula:
#' `velmora(~ a + b, data = d)` fits the columns `a` and `b` of `d`, as
#' `velmora(d[c("a", "b")])` does, and `velmora(~ ., data = d)` all of
#' them; `~ . - c` all but `c`. The formula is one-sided (a density has no
#' response) and its terms are column names: a term such as `log(a)` is an
#' error, since [simulate.velmora()] would return a column `log(a)` and
#' the density would be in its units; compute such a column in `data`
#' first. Every other argument works as with `x`, and the class of `data`
#' decides that of the draws (see [simulate.velmora()]).
#'
#' @param x The sample (for `print()`, a fitted model): a numeric matrix, a
#'   numeric vector (one variable) or a data frame whose columns are numeric,
#'   integer, logical, factor, ordered factor, character, Date, POSIXct or
#'   difftime. One row per observation. Missing and infinite values are not
#'   allowed (but a factor's `NA` level is a level). Or a one-sided formula
#'   naming columns of `data` (see Formula).
#' @param data `NULL`, or with a formula `x`, the data frame (or matrix
#'   with column names) whose columns it names.
#' @param support `NULL` for the default, unbounded in every variable but
#'   two-valued columns and columns of counts or recorded values starting at
#'   0 (see Support), or a matrix or two-column data frame with one row per variable
#'   holding the lower and upper bound; `-Inf` and `Inf` are allowed. Rows are
#'   matched to the columns of `x` by name when both have names, else taken in
#'   order. It must contain every row of `x`.
#' @param base The map of the continuous unbounded variables before the
#'   per-variable maps: `"auto"` (the default), `"none"`, `"whiten"` or
#'   `"mixture"`. See Base. The table of the
#'   categorical columns (see Categorical columns) is decided on its own,
#'   whatever `base` says, and is part of every base `"auto"` compares.
#' @param n_models Number of fits averaged into the model, a whole number
#'   from 1 to 1000. Default 1. See Several fits.
#' @param discrete Which numeric columns are discrete: their values carry
#'   mass of their own (counts stored as doubles, scores on a scale), see
#'   Discrete columns; other numeric columns on a grid are recorded (see
#'   `recorded`). `NULL` (the default) makes integer, logical, factor and
#'   character columns discrete and the others continuous. Column names or
#'   numbers add those columns to the discrete ones; one `TRUE` or `FALSE`
#'   per column gives the choice for every column (integer columns may then
#'   be continuous; factor, character and logical columns are always
#'   discrete).
#' @param recorded Whether numeric columns recorded on a grid are treated
#'   as continuous values rounded to it (see Recorded columns): `TRUE` (the
#'   default) finds the grid of each column; `FALSE` treats no column so; a
#'   named vector such as `c(x = 0.1, y = NA)` gives the steps of the columns
#'   named (`NA` leaves that column continuous) and finds the others.
#'   Columns named in `discrete` or `step` are never recorded.
#' @param step Cell widths of discrete numeric columns, as a named vector
#'   such as `c(waiting = 1)`: the step between the column's values.
#'   Naming a column here makes it discrete. Columns not named get the
#'   smallest gap between their distinct values (1 for integer columns).
#' @param split_prob Prior probability, in (0, 1), that a node eligible for a
#'   split is split. Default 0.9.
#' @param lr_decay Exponent, at least 0, with which the learning rate
#'   shrinks for smaller nodes: a node of volume `V` uses
#'   `learning_rate * (1 - log2(V))^(-lr_decay)`. Default 0.25.
#' @param max_depth Nodes deeper than this (the root has depth 0) are not
#'   split; a whole number from 0 to 1000. Default 10.
#' @param n_trees_marginal Number of tree attempts allowed in each marginal
#'   stage, a whole number >= 0, or `NULL` (the default) for 150. The
#'   budgets are meant as a safeguard: with the defaults, the held-out rule
#'   rather than the budget ends nearly every stage (see
#'   [summary.velmora()], column `budget_ended`).
#' @param n_trees_joint Number of tree attempts allowed in the joint stage, a
#'   whole number >= 0, or `NULL` (the default) for 100 per variable.
#' @param learning_rate Base learning rate in (0, 1): the share by which a
#'   split moves a node's mass away from uniform towards the observed share.
#'   Default 0.1.
#' @param min_obs Nodes with fewer training observations than this are not
#'   split; a whole number >= 1. Default 10.
#' @param n_bins Number of equal bins of a node's interval; the inner bin
#'   edges are the candidate split locations. A whole number from 2 to 4096.
#'   Default 32.
#' @param train_fraction Share of the rows, in (0, 1], that grow each tree;
#'   the others measure its held-out improvement. With 1 nothing is held out
#'   and every stage runs its full budget. `floor(nrow(x) * train_fraction)`
#'   must be at least 1 and, below 1, leave at least one row out. Default
#'   0.9.
#' @param improvement_threshold A stage ends when the moving average of the
#'   held-out improvements (mean log density gains, in nats) falls below this
#'   number. Default 0.
#' @param window_size Number of recent improvements in that moving average,
#'   a whole number >= 2. Default 10.
#' @param verbose If `TRUE`, a message as each stage of the fit ends, with
#'   the fits it ran, the trees they kept and its seconds (see Messages).
#' @param columns `NULL`, or a table of how each column is read, as
#'   [velmora_columns()] returns it and maybe edited: its kinds, steps,
#'   atoms and support are used as they are. `velmora(x, columns =
#'   velmora_columns(x))` fits the model `velmora(x)` fits. Given with
#'   `discrete`, `step`, `recorded` or `support`, it is an error: those
#'   decide the table.
#' @param na_action What to do with missing values (`NA`) of `x`: `"fit"`
#'   (the default) fits all rows, holes included (see Missing values);
#'   `"omit"` fits the complete rows alone.
#' @param max_rows `NULL` (the default) to fit a large table on a training
#'   subsample that grows while the held-out score gains, `Inf` to fit all
#'   rows, or a whole number: the most rows the trees are fitted on, drawn
#'   at random (see Large tables).
#'
#' @section Missing values:
#' Every kind of column may hold `NA`; infinite values are refused. Rows
#' with nothing observed are dropped, with a message of class
#' `velmora_message_rows_dropped`. The other rows all count: the model is
#' fitted by data augmentation. A first model is fitted to the complete
#' rows when there are at least 30 of them and no categorical column has
#' holes (they keep nonlinear links between numbers), else to all rows,
#' each hole filled by a draw from a simple model of its column given the
#' others (five sweeps over the columns with holes: a linear regression
#' with Gaussian noise for a number, its draws put on the grid the
#' column's observed values were recorded on, so that the fit reads it as
#' it would the complete column; a Gaussian model of each level with a
#' pooled covariance for a category; dates and times are filled from their
#' column's observed values); then, for a number of rounds,
#' each hole is filled with one draw from the model's conditional given its
#' row's observed values (as [impute()] draws) and the model is refitted to
#' the completed table. The last fit is the model. The table chooses the
#' number of rounds, 0, 1 or 2: one observed cell of each row with holes
#' (that has another) is held out, the chain of fits runs on what is left,
#' and the rounds whose model gives the held cells the highest mean
#' conditional log density, given the rest of their rows, are run on the
#' whole table. With fewer than 20 such rows the fit runs 2 rounds. The
#' choice costs about as much again as the fit. A table of
#' fewer than 50 rows, which `base = "auto"` does not score bases on, is
#' whitened when it has holes (unless it has no free continuous columns to
#' whiten): the draws that fill the holes need the links between columns,
#' which a few dozen rows give the trees too little to find (on `mtcars`,
#' four folds, the mean of five draws of two missing columns was off by
#' 0.57 standard deviations whitened and 1.14 without a base). On simulated
#' tables with 15% and 30% of cells missing completely at random
#' (300 rows, four columns linked nonlinearly, three tables of each) it
#' scored 3,000 held-out rows 0.21 nats per row better than a fit to the
#' complete rows alone with one round, 0.29 with two and 0.27 with four;
#' the fit to the same rows without holes was 0.20 better still.
#'
#' This assumes the values are missing at random: whether a value is
#' missing may depend on the observed values of its row, not on the
#' missing value itself. Values missing because of what they are (large
#' incomes left blank) bias the fit, as they bias the complete rows.
#'
#' [summary.velmora()] says how many cells were missing in each column and
#' how they were handled. A model fitted to rows with holes scores them
#' ([predict.velmora()] integrates missing values out) and fills them
#' ([impute()]).
#'
#' @return An object of class `"velmora"`: a plain list (no external
#'   pointers, so [base::saveRDS()] and [base::readRDS()] round-trip it) with elements
#'   \describe{
#'     \item{`format_version`}{the version of this layout, an integer (5;
#'       models saved by velmora 0.1.0 have none and are read as version 1;
#'       older versions are upgraded when read). A model of a version this
#'       package does not know is refused with an error rather than misread;}
#'     \item{`velmora_version`}{the version of velmora that fitted the
#'       model, a string (`NA` for models saved before it was recorded);}
#'     \item{`components`}{the weighted components whose densities the
#'       model sums: one, or two for a blend of two bases (see Base). Each
#'       is a list of:
#'       \describe{
#'         \item{`weight`}{its weight; the weights sum to 1;}
#'         \item{`base`}{a list of the parts of its base, empty for none
#'           (below);}
#'         \item{`maps`}{the map of each coordinate onto \[0, 1\]: a list
#'           of numbers and a type string per coordinate (see Support);}
#'         \item{`coord_names`}{the names of the coordinates the trees
#'           split: the variable names, with `PC1`, `PC2`, ... for whitened
#'           ones and `M1`, `M2`, ... for those of the mixture;}
#'         \item{`members`}{one list per fit, each holding `trees` (the
#'           fitted trees in serialized form), `tree_size`, `tree_depth`,
#'           `tree_stage` (node count, depth and 0-based stage of every kept
#'           tree; stage `j - 1` is the marginal stage of coordinate `j`,
#'           stage `n_vars` the joint stage), `improvement` (a list of
#'           vectors with one element per tree attempt: `stage`, held-out
#'           `improvement`, `accepted`; `NULL` when `train_fraction` is 1)
#'           and `variable_importance` (per coordinate);}
#'         \item{`residuals`}{the residual coordinates of its first fit at
#'           every training row, see [residuals.velmora()]; `NULL` in a
#'           model read by [velmora_load()] from a file saved without them,
#'           and for the second component of a blend fitted by velmora
#'           0.3.0.}
#'       }
#'       A whitening part of a base holds plain numbers: `type`
#'       (`"whiten"`), `columns`
#'       (positions of the whitened variables), `centre`, `rotation` (one
#'       principal axis per column) and `scale` (standard deviation along
#'       each axis); a table part (see Categorical columns) holds `type`
#'       (`"table"`), `form` (`"joint"` or `"chain"`), `columns`,
#'       `n_levels`, `first` (the value whose cell is the first level: 1 for
#'       level codes, 0 for logicals) and its smoothed probabilities: the
#'       smoothing `discount` and the joint `probs` (first column fastest), or
#'       `conditionals`, one list of `parents`, `discount` and `probs` per
#'       column; a mixture part holds `type` (`"mixture"`), `columns`,
#'       the component `weights`, their `means` (one row per component) and
#'       `chol`, the lower-triangular Cholesky factor of each component's
#'       covariance; a mixture conditioned on categorical columns also holds
#'       `by` (their positions) and `groups`, one list per combination with
#'       a mixture of its own: `codes` (the level code of each `by` column:
#'       level k of a factor is k, `FALSE` 0 and `TRUE` 1), `weights`,
#'       `means` and `chol`;}
#'     \item{`base_choice`}{for `base = "auto"` with two or more free
#'       variables, the `chosen` base, the `held_out` mean log density of
#'       each base, the standard error `gain_se` of the difference between
#'       the best of the others and `"none"`, the number `n_scored` of
#'       rows scored, and the best `blend` of two bases: its `bases` (the
#'       first being the better alone), the `weight` of the second, its
#'       `held_out` mean log density, its `gain` over the best single base
#'       with the standard error `gain_se`, and whether it was `kept` (then
#'       `chosen` is its first base); when no choice was made, `NA` scores
#'       and the `reason`; else `NULL`;}
#'     \item{`support`}{the support, one row per variable (lower and upper
#'       bound, possibly infinite; whitened variables are unbounded);}
#'     \item{`columns`}{one list per variable describing its column: `type`
#'       in the data, `levels`, whether it is `discrete`, the `step`
#'       and `origin` (a value on its grid) of its cells, its `kind`
#'       (`"continuous"`, `"recorded"`, `"discrete"` or `"constant"`), its
#'       `atoms` (`value` and `width` of each), and the `tz` of a POSIXct or
#'       `units` of a difftime column;}
#'     \item{`atom_weights`}{`NULL`, or the weights that give the atoms
#'       their shares (see Atoms, caps, floors and codes): the names of the
#'       `columns` with weighed atoms, for each the `values` of those atoms
#'       and the `log_weights` of their intervals and of the rest, `log_norm`, the log of the constant
#'       that makes the weighted density integrate to one, and, when some
#'       column has a floor, `floors`: the floored `columns` and their
#'       floors `at`;}
#'     \item{`constants`}{`NULL`, or one such list per constant column, with
#'       its value in `origin` and its `position` among the columns of `x`;
#'       constant columns are not among the variables;}
#'     \item{`var_names`, `data_frame`}{the variable names and whether `x`
#'       was a data frame (results of [simulate.velmora()] follow it);}
#'     \item{`tuning`}{the tuning values used;}
#'     \item{`n_obs`, `n_vars`}{the size of the sample;}
#'     \item{`subsample`}{absent when the trees were fitted on all rows;
#'       else the record of the training subsample (see Large tables): the
#'       training `rows` kept, the `sizes` tried with the mean `held_out`
#'       log density of each fit on the `n_held_out` rows left out, and
#'       whether the sizes were `grown` (`FALSE` under a number `max_rows`).
#'       `residuals` are then those of the training rows kept;}
#'     \item{`variable_importance`}{the importance of each variable, named:
#'       the mean over the fits (for a blend, the weighted mean of the two
#'       components'); importance found along a principal axis is
#'       shared out to the variables by their squared loadings, and that of
#'       the mixture coordinate `Mj` (variable j given the ones before it)
#'       goes to variable j;}
#'     \item{`sample`}{a subsample of `x` for plots (see Stored data), as
#'       a double matrix (factor and character columns as level codes,
#'       logicals as 0 and 1); not in a model read by [velmora_load()] from
#'       a file saved without it;}
#'     \item{`call`}{the matched call, as one string;}
#'     \item{`training_rows`}{all rows of `x` as a double matrix coded as
#'       `sample` (constant columns left out), the rows
#'       [predict()][predict.velmora] and [logLik()][logLik.velmora] score
#'       without `newdata`; not in a model read from a file saved without
#'       them, nor in models fitted by earlier versions;}
#'     \item{`data_class`}{the class of `x` (of `data` with a formula), as
#'       [class()] gave it, such as `"data.frame"`, `c("tbl_df", "tbl",
#'       "data.frame")` or `c("matrix", "array")`, which
#'       [simulate.velmora()] follows; not in models fitted by earlier
#'       versions;}
#'     \item{`missing`}{absent when `x` had no missing value; else a list
#'       of `method` (`"data augmentation"` or `"omit"`), `cells` (the
#'       number of missing cells of each column, a named integer vector),
#'       `rows_with_holes` and `rows_dropped` (rows with some and with all
#'       values missing, integers), `rounds` (rounds of augmentation, an
#'       integer) and, for data augmentation, `start` (`"complete rows"` or
#'       `"conditional fill of all rows"`, what the first fit was fitted
#'       to),
#'       `rounds_chosen` (`"held-out cells"` or `"default"`) and, when
#'       chosen, `held_out` (a list of `rounds` tried, the mean held-out
#'       conditional `log_density` of each, and the `rows` scored).}
#'   }
#'
#' @seealso [velmora_columns()] to see and edit how columns are read;
#'   [predict.velmora()], [simulate.velmora()], [summary.velmora()],
#'   [plot.velmora()], [logLik.velmora()], [update.velmora()].
#' @order 1
#' @export
#' @examples
#' set.seed(1)
#' fit <- velmora(faithful, n_trees_joint = 50)
#' fit
#' predict(fit, data.frame(eruptions = c(2, 4.5), waiting = c(55, 80)))
#' head(simulate(fit, 5, seed = 2))
#'
#' # The same model through a formula; `~ .` takes every column.
#' fit_f <- velmora(~ eruptions + waiting, data = faithful, n_trees_joint = 50)
#'
#' # Trees fitted to 200 rows drawn at random; summary() says so.
#' fit_s <- velmora(faithful, max_rows = 200, n_trees_joint = 50)
#' summary(fit_s)$rows_used
#'
#' # Mixed columns: whole minutes, a factor and a logical.
#' mixed <- data.frame(
#'   waiting = faithful$waiting,
#'   long = faithful$eruptions > 3,
#'   kind = factor(ifelse(faithful$waiting > 70, "late", "early"))
#' )
#' fit2 <- velmora(mixed, discrete = "waiting", n_trees_joint = 50)
#' fit2
#' predict(fit2, data.frame(waiting = 80, long = TRUE, kind = "late"))
#' str(simulate(fit2, 5, seed = 2))
#'
#' # Whole minutes taken as rounded times, with the step given; dates by day.
#' visits <- data.frame(
#'   waiting = faithful$waiting,
#'   day = as.Date("2024-01-01") + seq_len(nrow(faithful)) %% 60
#' )
#' fit3 <- velmora(visits, recorded = c(waiting = 1), n_trees_joint = 50)
#' predict(fit3, data.frame(waiting = c(54, 54.4), day = as.Date("2024-01-10")))
#' str(simulate(fit3, 3, seed = 2))
#'
#' # Progress of the fits, with progressr's default handler (a text progress
#' # bar). In an interactive session, progressr::handlers(global = TRUE)
#' # turns it on for every later call instead.
#' if (requireNamespace("progressr", quietly = TRUE)) {
#'   progressr::with_progress(
#'     fit3 <- velmora(faithful, discrete = "waiting", n_trees_joint = 50),
#'     enable = TRUE
#'   )
#' }
#'
#' # One line per stage, with the notes on the columns muffled by class.
#' fit4 <- withCallingHandlers(
#'   velmora(faithful, base = "none", n_models = 2, n_trees_joint = 50,
#'           verbose = TRUE),
#'   velmora_message_columns = function(m) invokeRestart("muffleMessage")
#' )
velmora <- function(x, support = NULL,
                    discrete = NULL,
                    step = NULL,
                    recorded = TRUE,
                    base = c("auto", "none", "whiten", "mixture"),
                    n_models = 1L,
                    split_prob = 0.9,
                    lr_decay = 0.25,
                    max_depth = 10L,
                    n_trees_marginal = NULL,
                    n_trees_joint = NULL,
                    learning_rate = 0.1,
                    min_obs = 10L,
                    n_bins = 32L,
                    train_fraction = 0.9,
                    improvement_threshold = 0,
                    window_size = 10L,
                    verbose = FALSE,
                    columns = NULL,
                    data = NULL,
                    na_action = c("fit", "omit"),
                    max_rows = NULL) {
  call <- match.call()
  na_action <- check_na_action(na_action)
  # One bar for the whole call: the stages that read the data take a
  # small share; the rest goes to the fits once their number is known.
  report <- report_open(fit_units, check_flag(verbose, "verbose"))
  input <- read_input(x, data)
  report_stage(report, "read_input", "read input",
               paste(NROW(input$x), if (NROW(input$x) == 1L) "row" else "rows"))
  if (has_holes(input$x)) {
    others <- setdiff(names(formals(velmora)), c("x", "na_action", "data"))
    return(fit_with_holes(input$x, na_action, mget(others), call))
  }
  base <- check_base_choice(base)
  read <- read_columns(input$x, columns, discrete, step, recorded, support)
  report_stage(report, "read_columns", "read columns", describe_kinds(read$columns))
  n_models <- check_whole(n_models, "n_models", 1L, 1000L)
  budgets <- default_budgets(ncol(read$x))
  tuning <- check_tuning(
    split_prob, lr_decay, max_depth,
    if (is.null(n_trees_marginal)) budgets[["marginal"]] else n_trees_marginal,
    if (is.null(n_trees_joint)) budgets[["joint"]] else n_trees_joint,
    learning_rate, min_obs, n_bins, train_fraction, improvement_threshold,
    window_size, verbose
  )
  read <- check_rows(read, tuning$train_fraction)
  max_rows <- check_max_rows(max_rows, tuning$train_fraction)
  report_stage(report, "check_rows", "check rows", paste0(
    nrow(read$x), " rows of ", ncol(read$x), " variables",
    if (length(read$constants)) {
      paste0(", ", length(read$constants), " constant column",
             if (length(read$constants) > 1L) "s", " set aside")
    }
  ))
  report_tick(report, 1)
  layers <- fit_layers(read, base)
  report_stage(report, "fit_layers", "fit layers", paste(
    length(layers$free), "of", ncol(layers$x), "variables free for a base"
  ))
  report_tick(report, 1)
  # The notes on recorded and constant columns wait until every argument
  # has been checked: a call that fails says only why.
  for (note in read$notes) message(note)
  growth <- subsample_plan(nrow(layers$x), max_rows)
  if (!is.null(growth)) {
    report_grant(report, fit_units - report$done)
    stages <- report_open(1, report$verbose, envir = NULL)
    grown <- fit_growing(layers, base, tuning, n_models, colnames(read$x), growth)
    rm(layers)
    report_stage(stages, "fit_members", "fit members", paste(
      "trees fitted on", grown$record$rows, "of", nrow(read$x), "rows"
    ))
    cell_rule <- measure_cell_rule(grown$components, read$columns,
                                   model_sample(read$x[growth$held, , drop = FALSE]))
    report_close(stages)
    report_stage(stages, "measure_cell_rule", "measure cell rule",
                 if (is.null(cell_rule)) "no cells" else {
                   paste("cells measured on", cell_rule$rows, "rows")
                 })
    model <- new_velmora(read, grown$components, grown$chosen$choice, tuning,
                         cell_rule, call = call, data_class = input$class,
                         subsample = grown$record)
    model$atom_weights <- fit_atom_weights(model, read$x)
    return(model)
  }
  plan <- fit_plan(layers, base, n_models, read$columns)
  report_grant(report, fit_units - report$done)
  stages <- report_open(sum(plan), report$verbose, envir = NULL)
  target <- cumsum(plan)
  chosen <- choose_layers(layers, base, tuning)
  report_reach(stages, target[["choice"]])
  report_stage(stages, "choose_layers", "choose base", describe_choice(chosen, base))
  parts <- prepare_components(layers, chosen)
  rm(layers)
  report_reach(stages, target[["prepare"]])
  report_stage(stages, "prepare_components", "prepare components",
               paste("base", paste(chosen$bases, collapse = " and ")))
  components <- fit_members(parts, chosen, tuning, n_models, colnames(read$x),
                            plan[["members"]])
  rm(parts)
  report_stage(stages, "fit_members", "fit members", if (length(components) > 1L) {
    paste(length(components), "components")
  })
  cell_rule <- measure_cell_rule(components, read$columns,
                                 model_sample(read$x), plan[["cells"]])
  report_close(stages)
  report_stage(stages, "measure_cell_rule", "measure cell rule",
               if (is.null(cell_rule)) "no cells" else {
                 paste("cells measured on", cell_rule$rows, "rows")
               })
  model <- new_velmora(read, components, chosen$choice, tuning, cell_rule,
                       call = call, data_class = input$class)
  model$atom_weights <- fit_atom_weights(model, read$x)
  model
}

# `max_rows` as velmora() takes it: NULL, Inf, or a whole number of rows
# large enough for `train_fraction`.
check_max_rows <- function(max_rows, train_fraction) {
  if (is.null(max_rows)) {
    return(NULL)
  }
  if (is.numeric(max_rows) && length(max_rows) == 1L && identical(max_rows, Inf)) {
    return(Inf)
  }
  least <- min_train_rows(train_fraction)
  ok <- is.numeric(max_rows) && length(max_rows) == 1L && !is.na(max_rows) &&
    is.finite(max_rows) && max_rows == round(max_rows) && max_rows >= least
  if (!ok) {
    abort(
      "`max_rows` must be NULL (grow the training rows while it pays), Inf ",
      "(all rows) or a whole number of rows >= ", least, " (for `train_fraction` = ",
      format(train_fraction), "), not ", describe_value(max_rows), "."
    )
  }
  as.double(max_rows)
}

# ---- the stages of a fit ---------------------------------------------------------
#
# Each stage takes what the ones before it returned and returns plain data;
# the model is built once, from all of them, by new_velmora(). Random
# numbers are drawn in the order of the stages: the spreading of discrete
# and recorded columns (fit_layers()), the choice of base and the layers'
# fits (choose_layers(), prepare_components()), then the members'
# seeds (fit_members()).

# The table of `x`, or of `data` through the formula `x`, and its class.
read_input <- function(x, data) {
  if (inherits(x, "formula")) {
    picked <- formula_columns(x, data)
    return(list(x = picked$x, class = picked$class))
  }
  if (!is.null(data)) {
    abort(
      "`data` goes with a formula `x`, such as `velmora(~ a + b, data = d)`; ",
      "to fit a table, give it as `x`."
    )
  }
  list(x = x, class = class(x))
}

# How each column of `x` is read (from the arguments, or from the column
# table `table`), and `x` encoded as a numeric matrix: list(x, columns,
# support, named, data_frame, notes), `notes` the messages about recorded
# and constant columns, held back for the caller to give.
read_columns <- function(x, table, discrete, step, recorded, support) {
  if (!is.null(table)) {
    given <- c(
      if (!is.null(discrete)) "discrete", if (!is.null(step)) "step",
      if (!isTRUE(recorded)) "recorded", if (!is.null(support)) "support"
    )
    if (length(given) > 0L) {
      abort(
        "`columns` says how every column is read; give it without ",
        paste0("`", given, "`", collapse = ", "), ", or edit the table ",
        "from velmora_columns(x, ", given[1L], " = ...)."
      )
    }
  }
  data_frame <- is.data.frame(x)
  named <- data_frame || !is.null(colnames(x))
  notes <- list()
  columns <- withCallingHandlers(
    if (is.null(table)) {
      column_info(x, discrete, step, recorded)
    } else {
      read_column_table(x, table)
    },
    message = function(m) {
      notes[[length(notes) + 1L]] <<- m
      invokeRestart("muffleMessage")
    }
  )
  if (length(columns) == 0L) {
    abort("`x` must have at least one column.")
  }
  if (!is.null(table)) {
    support <- attr(columns, "support")
    attr(columns, "support") <- NULL
  }
  x <- encode_columns(x, columns, "x")
  if (nrow(x) == 0L) {
    abort("`x` must have at least one row.")
  }
  list(x = x, columns = columns, support = support, named = named,
       data_frame = data_frame, notes = notes)
}

# The columns `read` after the checks of their size and values, with the
# constant columns taken out into `constants`: they are point masses, and
# the trees see the other columns only.
check_rows <- function(read, train_fraction) {
  x <- read$x
  check_size(nrow(x), ncol(x), "`x`")
  check_finite(x, "x", names(read$columns)[vapply(read$columns, function(col) {
    !is.null(col$levels)
  }, logical(1))])
  check_train_size(nrow(x), train_fraction)
  vars <- colnames(x)
  if (read$named && anyDuplicated(vars)) {
    # New points are matched to the variables by name later on.
    abort(
      "`x` must have distinct column names; \"",
      vars[anyDuplicated(vars)], "\" appears twice."
    )
  }
  read["constants"] <- list(split_constants(read$columns))
  if (length(read$constants) > 0L) {
    drop <- constant_positions(read$constants)
    read$x <- x[, -drop, drop = FALSE]
    read$columns <- read$columns[-drop]
  }
  read
}

# What every base is fitted from: the rows with discrete values spread over
# their cells (`x`), the `support`, the continuous unbounded variables a
# base may map (`free`), the `table` part of the categorical columns (or
# NULL), the categorical columns `by` a mixture is conditioned on, and the
# variables too collinear for a base (`singular`). Refuses a `base` given
# that cannot be fitted.
fit_layers <- function(read, base) {
  columns <- read$columns
  # Discrete values are spread over their cells before anything else draws
  # from the generator.
  spread <- spread_columns(read$x, columns)
  support <- resolve_support(read$support, read$x, spread, columns)
  # Only continuous unbounded variables may be rotated: a rotated bound is no
  # longer a bound of one variable, and a rotated cell no longer a cell.
  continuous <- which(!is_mass_column(columns))
  free <- intersect(
    which(is.infinite(support[, 1L]) & is.infinite(support[, 2L])),
    continuous
  )
  if (base != "auto" && base != "none" && length(free) == 0L) {
    abort(
      "`base = \"", base, "\"` needs continuous variables with unbounded ",
      "support, but every variable is bounded by `support` or discrete; a ",
      "change of coordinates would carry mass across bounds and cells. Use ",
      "`base = \"none\"`, or give `-Inf` and `Inf` as the bounds of the ",
      "continuous variables to map."
    )
  }
  # Categories a measurement decides are drawn given it, and leave the
  # table and the mixture's groups; neither draws random numbers.
  ties <- fit_tie_parts(spread, columns)
  tied <- tie_columns(ties)
  table <- fit_table_base(read$x, columns, skip = tied)
  warn_degenerate(spread, continuous)
  singular <- singular_columns(spread, free)
  if (base != "auto" && base != "none" && length(singular) > 0L) {
    abort_singular_base(base, spread, singular)
  }
  list(x = spread, support = support, free = free, table = table,
       ties = ties, by = setdiff(which(is_coded_column(columns)), tied),
       singular = singular)
}

# The base of each component (`bases`) and their `weights`; the record of
# the choice under "auto" (`choice`, NULL otherwise); and what the final
# fit of each base starts from (`contexts`): what "auto" fitted to all rows
# while choosing (the mixture, with its groups) is the final fit of that
# layer.
choose_layers <- function(layers, base, tuning) {
  choice <- NULL
  if (base == "auto") {
    if (length(layers$free) < 2L) {
      # A single variable is only rescaled by whitening, which the
      # per-variable map does anyway.
      base <- "none"
    } else if (length(layers$singular) > 0L) {
      base <- "none"
      choice <- skipped_choice(paste0(
        "collinear or constant columns ",
        quote_names(colnames(layers$x)[layers$singular])
      ))
    } else if (nrow(layers$x) < base_min_rows) {
      # Too few rows to score the bases, and too few for the trees to find
      # the links between columns: the small-table base carries them, where
      # there are rows enough to estimate its covariance (as many per
      # variable as a group of the mixture needs).
      choice <- skipped_choice(paste0("fewer than ", base_min_rows, " rows"))
      base <- "none"
      if (nrow(layers$x) >= mixture_group_rows * length(layers$free)) {
        base <- choice$chosen <- small_table_kind
        choice$contexts <- stats::setNames(list(
          layer_types[[base]]$small_table(layers$x, layers$free, layers$by)
        ), base)
      }
    } else {
      choice <- choose_base(layers, tuning)
      base <- choice$chosen
    }
  }
  contexts <- choice$contexts
  if (!is.null(choice)) choice$contexts <- NULL
  bases <- base
  weights <- 1
  if (isTRUE(choice$blend$kept)) {
    bases <- c(base, choice$blend$bases[2L])
    weights <- c(1 - choice$blend$weight, choice$blend$weight)
  }
  list(bases = bases, weights = weights, choice = choice, contexts = contexts)
}

# The layers of each chosen base fitted to all rows, with the rows mapped
# onto the unit cube (see prepare_base()), one per component.
prepare_components <- function(layers, chosen) {
  lapply(chosen$bases, function(kind) {
    context <- chosen$contexts[[kind]]
    if (is.null(context)) context <- list(by = layers$by)
    prepare_base(layers, kind, context)
  })
}

# The fitted components as the model stores them (see model_components()):
# `n_models` members fitted to each of `parts`, with the weights of
# `chosen`, the coordinate names of `vars` through the layers, and the
# residual coordinates of the first member.
fit_members <- function(parts, chosen, tuning, n_models, vars, units = 1) {
  bases <- chosen$bases
  # The `units` of progress are shared by all the fits.
  each <- units / (n_models * length(parts))
  if (length(parts) == 1L) {
    fits <- list(fit_prepared(parts[[1L]], tuning, n_models,
                              sprintf("final fit (base %s)", bases), each))
  } else {
    fits <- fit_components(
      parts, tuning, n_models,
      sprintf("final fit (base %s), component %d of %d", bases,
              seq_along(bases), length(bases)), each
    )
  }
  Map(function(weight, part, fit) {
    coords <- layers_coord_names(vars, part$base)
    residuals <- t(fit[[1L]]$residuals_boosting)
    colnames(residuals) <- coords
    list(weight = weight, base = part$base, maps = part$maps,
         coord_names = coords, members = model_members(fit, coords),
         residuals = residuals, support = part$support)
  }, chosen$weights, parts, fits)
}

# Default attempt budgets per stage: high enough that the held-out rule ends
# the stages (the joint stage needs more trees with more variables), and
# still a bound on the time of a fit whose rule never triggers.
default_budgets <- function(d) {
  c(marginal = 150L, joint = as.integer(100L * d))
}

# The layers of base `kind`, fitted to the rows `fit_rows` of `data$x` (all
# by default) on its variables `data$free`, with what the caller fitted
# already in `context` (see the layer's `fit` in layers.R), then the
# `data$table` part of the categorical columns when not NULL; the
# per-variable maps; and all rows mapped through both onto the unit cube.
# `data` is what fit_layers() returns (`x`, `support`, `free`, `table`). The
# stored support stays that of the data. With `volume`, the result also
# holds every row's log |Jacobian| of the maps (`log_jac`) and of the layers
# (`log_det`), so that held-out rows are scored without mapping them a
# second time.
prepare_base <- function(data, kind = "none", context = list(),
                         fit_rows = NULL, volume = FALSE) {
  x <- data$x
  fit_x <- if (is.null(fit_rows)) x else x[fit_rows, , drop = FALSE]
  base <- layers_fit(fit_x, kind, data$free, context, data$table, data$ties)
  based <- layers_forward(x, base)
  z <- based$z
  maps <- fit_maps(z, layers_support(data$support, base))
  out <- list(base = base, support = data$support, maps = maps,
              u = to_unit(z, maps))
  if (volume) {
    out$log_jac <- log_jacobian(z, maps)
    out$log_det <- based$log_det
  }
  out
}

# Fits `n_models` members to the prepared data. A single member fits from
# the caller's random-number stream as it is; several draw one seed each.
# `label` names the fit in progress reports and verbose output.
fit_prepared <- function(prepared, tuning, n_models, label = "final fit",
                         units = 1) {
  seeds <- if (n_models > 1L) as.list(draw_seeds(n_models)) else list(NULL)
  labels <- if (n_models > 1L) {
    sprintf("%s, member %d of %d", label, seq_len(n_models), n_models)
  } else {
    label
  }
  tasks <- lapply(seq_len(n_models), function(i) {
    list(seed = seeds[[i]], data = "u", label = labels[i])
  })
  run_fits(tasks, list(u = prepared$u), tuning, units)
}

# Fits `n_models` members to each of several prepared data sets (the
# components of a blend), labelled `labels`, in one run, so that under a
# parallel plan they share the workers. Every fit draws its seed first,
# component by component: a blend never fits from the stream as it stands.
# A list of the fits of each component.
fit_components <- function(prepared, tuning, n_models, labels, units = 1) {
  k <- length(prepared)
  seeds <- as.list(draw_seeds(k * n_models))
  tasks <- list()
  for (i in seq_len(k)) {
    for (j in seq_len(n_models)) {
      tasks[[length(tasks) + 1L]] <- list(
        seed = seeds[[(i - 1L) * n_models + j]], data = paste0("u", i),
        label = if (n_models > 1L) {
          sprintf("%s, member %d of %d", labels[i], j, n_models)
        } else {
          labels[i]
        },
        component = i
      )
    }
  }
  data <- lapply(prepared, function(p) p$u)
  names(data) <- paste0("u", seq_len(k))
  fits <- run_fits(tasks, data, tuning, units)
  component <- vapply(tasks, function(t) t$component, integer(1))
  lapply(seq_len(k), function(i) fits[component == i])
}

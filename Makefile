# Entry points for developers. Each target installs what it needs first.
.PHONY: demo test install document site

demo:
	bash tools/demo.sh

test:
	bash tools/test.sh

# Builds the tarball with its vignette and installs it into R's default
# library, or into LIB when given: make install LIB=~/R/velmora-lib
install:
	bash tools/install.sh $(LIB)

# Builds the documentation site (reference, articles, news) into site/.
site:
	bash tools/site.sh

# Regenerates man/ and NAMESPACE from the roxygen comments in R/.
document:
	Rscript tools/document.R

# Checks of the compiled code; slow, run on demand. Each prints a verdict and
# exits non-zero on findings.
.PHONY: valgrind sanitize sanitize-self-test fuzz

valgrind:
	bash tools/valgrind.sh

sanitize:
	bash tools/sanitize.sh

# Plants sanitizer reports with a small faulty library and checks that the
# report step of `make sanitize` fails on each of them.
sanitize-self-test:
	bash tools/sanitize.sh --self-test

fuzz:
	bash tools/fuzz.sh

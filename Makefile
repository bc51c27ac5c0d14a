# Entry points for developers. Each target installs what it needs first.
.PHONY: demo test install

demo:
	bash tools/demo.sh

test:
	bash tools/test.sh

install:
	bash tools/install.sh

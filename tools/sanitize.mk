# Compiler and linker flags of the instrumented build (AddressSanitizer and
# UndefinedBehaviorSanitizer). Read through R_MAKEVARS_USER by tools/sanitize.sh
# only; the ordinary installation never sees them.
SANITIZE = -fsanitize=address,undefined -fno-omit-frame-pointer
CXX17FLAGS = -g -O1 $(SANITIZE)
CXXFLAGS = -g -O1 $(SANITIZE)
LDFLAGS = $(SANITIZE)

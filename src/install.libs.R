# The native sources live in one folder per subsystem below src/, so the
# shared object is installed by this copy of it (and, when R built one, its
# table of object symbols) into the package's libs. R's default installation
# step would copy it as well, but R CMD check warns that "Subdirectory 'src'
# contains no source files" when src/ has neither top-level sources nor this
# file or a Makefile.
libs <- file.path(R_PACKAGE_DIR, paste0("libs", R_ARCH))
dir.create(libs, recursive = TRUE, showWarnings = FALSE)
shared <- paste0("velmora", SHLIB_EXT)
if (!file.exists(shared)) stop("the shared object ", shared, " was not built")
file.copy(shared, file.path(libs, shared), overwrite = TRUE)
if (file.exists("symbols.rds")) {
  file.copy("symbols.rds", file.path(libs, "symbols.rds"), overwrite = TRUE)
}
# R's default step strips the copy when asked to (_R_SHLIB_STRIP_, as
# CRAN's builds and tools/test.sh set it); so does this one.
strip <- Sys.getenv("R_STRIP_SHARED_LIB")
if (nzchar(strip) &&
    tolower(Sys.getenv("_R_SHLIB_STRIP_", "false")) %in% c("true", "yes", "1")) {
  system(paste(strip, shQuote(file.path(libs, shared))))
}

# The native sources live in one folder per subsystem below src/, so R's
# default installation step, which looks for sources at the top of src/, is
# replaced by this copy of the built shared object (and, when R built one, its
# table of object symbols) into the package's libs.
libs <- file.path(R_PACKAGE_DIR, paste0("libs", R_ARCH))
dir.create(libs, recursive = TRUE, showWarnings = FALSE)
shared <- paste0("velmora", SHLIB_EXT)
if (!file.exists(shared)) stop("the shared object ", shared, " was not built")
file.copy(shared, file.path(libs, shared), overwrite = TRUE)
if (file.exists("symbols.rds")) {
  file.copy("symbols.rds", file.path(libs, "symbols.rds"), overwrite = TRUE)
}

# Package code is lazy-loaded: every function of the namespace stays a
# promise until its first use, and so do the entries that register its S3
# methods with generics of other packages, and the base functions that R
# itself loads lazily. An interrupt (Ctrl-C, a time limit) that lands while
# such a promise is being forced leaves it half-evaluated, and the next call
# that reaches it warns "restarting interrupted promise evaluation". The
# first predict(), simulate() or fit of a session forces dozens of them
# between its interruptible native calls, so all of them are forced here,
# while the package loads: an interrupt now fails the load, which leaves
# nothing behind.
.onLoad <- function(libname, pkgname) {
  force_lazy_code(asNamespace(pkgname))
}

# Forces every binding of namespace `ns`, its registered S3 methods as the
# generics' tables hold them, and the functions its code names from its
# imports and from base.
force_lazy_code <- function(ns) {
  values <- mget(ls(ns, all.names = TRUE), envir = ns)
  code <- Filter(function(f) is.function(f) && !is.primitive(f), values)
  used <- unique(unlist(lapply(code, function(f) {
    c(all.names(body(f)),
      unlist(lapply(formals(f), function(arg) if (is.language(arg)) all.names(arg))))
  }), use.names = FALSE))
  lookup <- list(parent.env(ns), .BaseNamespaceEnv)
  for (name in used) {
    for (env in lookup) {
      if (exists(name, envir = env, inherits = FALSE)) {
        get(name, envir = env, inherits = FALSE)
        break
      }
    }
  }
  methods <- getNamespaceInfo(ns, "S3methods")
  for (i in seq_len(nrow(methods))) {
    generic <- get0(methods[i, 1L], envir = ns)
    home <- if (typeof(generic) == "closure") environment(generic) else baseenv()
    table <- get0(".__S3MethodsTable__.", envir = home, inherits = FALSE)
    entry <- paste(methods[i, 1L], methods[i, 2L], sep = ".")
    if (is.environment(table) && exists(entry, envir = table, inherits = FALSE)) {
      get(entry, envir = table, inherits = FALSE)
    }
  }
  invisible(ns)
}

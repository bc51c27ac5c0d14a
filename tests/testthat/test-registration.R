test_that("the library exposes exactly its three routines", {
  routines <- getDLLRegisteredRoutines("velmora")$.Call
  arity <- vapply(routines, function(r) r$numParameters, integer(1))
  expect_equal(
    arity[order(names(arity))],
    c(`_velmora_do_boosting` = 13L, `_velmora_evaluate_log_density` = 3L,
      `_velmora_simulation` = 3L)
  )
  for (f in c("R_init_velmora", "do_boosting", "simulation")) {
    expect_error(getNativeSymbolInfo(f, "velmora"), "no such symbol")
  }
})

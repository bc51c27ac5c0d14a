library(testthat)
library(velmora)

test_check("velmora")

library(testthat)
library(vardelmotrix)
test_check("vardelmotrix")

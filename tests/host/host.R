# An R host: loads the library with dyn.load and runs one analysis with
# .Fortran, the parameter file path blank-padded to 100 characters.
#   Rscript host.R LIBRARY PARAMS CHOICE
args <- commandArgs(trailingOnly = TRUE)
dyn.load(args[1])
path <- formatC(args[2], width = -100)
stopifnot(nchar(path) == 100)
# .Fortran adds the trailing underscore of the symbol itself.
# Raw vectors: .Fortran passes them as bytes, with no portability warning.
invisible(.Fortran("genetic_distance_matching", charToRaw(path), charToRaw(substr(args[3], 1, 1))))
cat("run", "completed", "\n")

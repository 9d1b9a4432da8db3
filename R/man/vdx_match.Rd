\name{vdx_match}
\alias{vdx_match}
\title{Matched sets of a matching run}
\description{
Runs \code{vardelmotrix match PARAMS} on the distance matrix of a matching
run (choice M) and reads the matched sets it writes (\code{fullmatch_EXT.txt}).
}
\usage{
vdx_match(params, command = NULL, stderr = FALSE)
}
\arguments{
\item{params}{the parameter file of the matching run.}
\item{command, stderr}{as for \code{\link{vdx_run}}.}
}
\value{
A data frame with \code{id} and \code{set} (character), one row per
individual of the matrix, ready for \code{survival::clogit(... + strata(set))}.
}

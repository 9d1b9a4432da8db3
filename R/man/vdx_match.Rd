\name{vdx_match}
\alias{vdx_match}
\title{Matched sets of a matching run}
\description{
Runs \code{vardelmotrix match} on the distance matrix of a matching run
(choice M) with the limits given and reads the matched sets it writes
(\code{fullmatch_EXT.txt} beside the matrix, or \code{out}). The sets are an
optimal full matching: each is one case with one or more controls, or one
control with one or more cases.
}
\usage{
vdx_match(params, min_controls = 0, max_controls = Inf, omit_fraction = 0, caliper = NULL,
          within_group = FALSE, individuals = NULL, rows = NULL, out = NULL, command = NULL,
          stderr = FALSE)
}
\arguments{
\item{params}{the parameter file of the matching run, or a distance matrix file (a name ending in \code{.matrix}).}
\item{min_controls}{least controls per case in a set: \code{0}; a whole number \code{k} (every case at least
  \code{k} controls); or \code{1/k} (at most \code{k} cases share one control). A number or its text
  (\code{"1/3"}).}
\item{max_controls}{most controls per case in a set: \code{Inf}; \code{k}; or \code{1/k} (every set one
  control and at least \code{k} cases).}
\item{omit_fraction}{fraction (0 to 0.999999) of the controls that may stay unmatched.}
\item{caliper}{when given, no case and control farther apart than this distance share a set.}
\item{within_group}{\code{TRUE}: sets never join two group numbers of the MMp file.}
\item{individuals}{with a matrix file: the run's significant-eigenvector file (status and group).}
\item{rows}{with a matrix file and no \code{individuals}: \code{"cases"} or \code{"controls"}, what the matrix rows are.}
\item{out}{the file to write instead of \code{fullmatch_EXT.txt}.}
\item{command, stderr}{as for \code{\link{vdx_run}}.}
}
\details{
The limits are checked before the command runs; a wrong value is an R error.
When no matching meets the limits, the command's message (naming the limit
and who cannot meet it) is a \code{vdx_error} with status 5, and no file is
written.
}
\value{
A data frame with \code{id} and \code{set} (character), one row per
individual of the matrix; \code{set} is \code{NA} for a control left
unmatched, so that \code{survival::clogit(... + strata(set))} leaves it out.
The command's summary is attribute \code{"summary"}.
}
\examples{
\dontrun{
sets <- vdx_match("params.txt", max_controls = 3, min_controls = "1/2", caliper = 0.05)
table(table(sets$set))
}
}

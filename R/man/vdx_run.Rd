\name{vdx_run}
\alias{vdx_run}
\alias{vdx_command}
\title{Run one analysis in a child process}
\description{
Runs \code{vardelmotrix run PARAMS CHOICE} and reads the files it wrote. The
library runs in a child process: a failure becomes an R error of class
\code{vdx_error} carrying the library's message, and the R session goes on.
}
\usage{
vdx_run(params, choice = "C", command = NULL, stderr = FALSE, tables = TRUE, progress = NULL)
vdx_command(command = NULL)
}
\arguments{
\item{params}{path of the parameter file (at most 100 characters; paths in it are relative to the working directory).}
\item{choice}{\code{"C"} for ancestry clusters and outliers, \code{"M"} for case-control matching.}
\item{command}{the \code{vardelmotrix} command; default: \env{VDX_COMMAND}, else the one on the \env{PATH}.}
\item{stderr}{what to do with the command's progress and messages on standard error as they come:
  \code{FALSE} keeps them for the error only, \code{TRUE} shows them as messages, a function is called with each line.}
\item{tables}{\code{FALSE} passes \code{--no-tables}: only the library's files are written.}
\item{progress}{\code{NULL} or \code{FALSE}: nothing more; a function is called with the progress of each of
  the run's events (see \code{\link{vdx_progress}}): every step, decomposition, clustering pass and cluster as
  the run goes; \code{TRUE} shows each as a message.}
}
\value{
An object of class \code{vdx_results}, as \code{\link{vdx_read}} returns.
On failure an error of class \code{vdx_error} with fields \code{message} (the
library's message: routine, file and line, problem), \code{status} (2 for an
error, 1 when memory ran out) and \code{stderr} (all lines).
}
\examples{
\dontrun{
r <- vdx_run("demo_clusters_params.txt", "C")
head(r$clusters)
e <- tryCatch(vdx_run("missing.txt"), vdx_error = function(e) e)
e$status
}
}

\name{vdx_read_events}
\alias{vdx_read_events}
\title{Read the events of a run}
\description{
Reads the events that \code{vardelmotrix run --events FD} wrote, one JSON
object a line: the steps as they began and ended, each decomposition, the
cohort's counts, the dimensions the run chose, each clustering pass and
cluster, each result file closed, and \code{run_ended} with the command's exit
status. \code{vdx_run} keeps the events of its run as
\code{attr(result, "events")}.
}
\usage{
vdx_read_events(path)
}
\arguments{
\item{path}{the file the events were written to.}
}
\value{
A list with one named list an event, in the run's order; \code{event} names
it and \code{t} is the seconds since the command started the run.
}
\examples{
\dontrun{
r <- vdx_run("params.txt", "M")
d <- Filter(function(e) e$event == "dimensions", attr(r, "events"))[[1]]
c(significant = d$significant, used = d$used)
}
}

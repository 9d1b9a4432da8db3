\name{vdx_progress}
\alias{vdx_progress}
\title{The progress of a run from its events}
\description{
Turns the events of a run (\code{\link{vdx_read_events}}, or
\code{attr(result, "events")} of \code{\link{vdx_run}}) into progress, one
list per event in the run's order. \code{\link{vdx_run}} calls its
\code{progress} function with the same lists as the command writes the
events.
}
\usage{
vdx_progress(events)
}
\arguments{
\item{events}{a run's events: a list of lists, one per JSON line of \code{vardelmotrix run --events FD}.}
}
\value{
A list with one list per event: \code{kind} (\code{"step"} as a step
begins, \code{"solver started"}, \code{"solver finished"}, \code{"pass"},
\code{"cluster"}, \code{"finished"} once the command is done, or
\code{"note"} for any other event), \code{elapsed} (seconds since the run
started), \code{text} (a short line for a person; a step's name) and
\code{event} (the event itself); solver events add \code{solver}
(\code{"eigenvalues"} or \code{"eigenvectors"}), \code{size} (the matrix is
size by size), \code{kept} and, when finished, \code{took} (seconds since it
began); passes add \code{number} and \code{size} (individuals not yet
assigned); clusters add \code{number}, \code{size}, \code{small},
\code{remaining} and \code{took} (seconds since its pass began);
\code{"finished"} adds \code{status}, the command's exit status.
}
\examples{
vdx_progress(list(list(event = "clustering_pass", t = 0.6, pass = 1L, individuals = 1499L)))
}

\name{vdx_progress_line}
\alias{vdx_progress_line}
\title{One progress line of a run as an event}
\description{
Reads one line of the progress that \code{vardelmotrix run} prints on a pipe
(\code{[ELAPSED s] TEXT}). \code{\link{vdx_run}} calls its \code{progress}
function with these events.
}
\usage{
vdx_progress_line(line)
}
\arguments{
\item{line}{one line of the command's standard error.}
}
\value{
\code{NULL} for a line that is not progress (such as the library's message),
else a list with \code{kind} (\code{"step"}, \code{"solver started"},
\code{"solver finished"}, \code{"pass"}, \code{"cluster"}, \code{"finished"}
or \code{"note"}), \code{elapsed} (seconds since the run started) and
\code{text} (the line without its stamp); solver events add \code{solver}
(\code{"eigenvalues"} or \code{"eigenvectors"}), \code{size} (the matrix is
size by size), \code{estimate} and, when finished, \code{took} (seconds);
passes add \code{number}, \code{size} (individuals not yet assigned) and
\code{estimate} when given; clusters add \code{number}, \code{size},
\code{small}, \code{remaining} and \code{took} (the time of its pass).
}
\examples{
vdx_progress_line("[    3.7 s]   eigenvalues, 2000 x 2000: 0.48 s (estimated 0.52 s)")
}

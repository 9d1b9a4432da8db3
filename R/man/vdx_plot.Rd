\name{vdx_plot}
\alias{vdx_plot}
\title{Pictures of a run}
\description{
Draws the pictures of a run: a pairs plot of the leading (up to six)
eigenvectors, clusters as colour (a colour-blind-safe palette, each cluster
labelled by its number) and case/control as shape, small clusters grey and
outliers circled; the eigengaps on a log scale against the critical value
with the number of eigenvectors used marked; for matching runs the distance
of each case to its nearest control and the matched-set sizes; the cluster
sizes by group.
}
\usage{
vdx_plot(results, which = c("pairs", "eigengaps", "distances", "sets", "sizes"), dir = NULL)
}
\arguments{
\item{results}{a \code{vdx_results} object.}
\item{which}{the pictures to draw.}
\item{dir}{when given, each picture is written to \code{dir/vdx_plot_EXT_WHICH.png}
  instead of the current device; pictures that do not apply to the run are left out.}
}
\value{The PNG files written (invisibly).}

\name{vdx_read}
\alias{vdx_read}
\alias{print.vdx_results}
\title{Read the files of a run}
\description{
Reads the result files of an earlier run into data frames. Fields are cut at
the columns the library writes them in; identifiers are character exactly as
in the files, without the blanks that pad them to the identifier length.
}
\usage{
vdx_read(dir, ext)
}
\arguments{
\item{dir}{the run's output directory.}
\item{ext}{its extension (padded to five characters as in the file names).}
}
\value{
A list of class \code{vdx_results}:
\item{eigenvalues}{\code{number} (0 for the trivial one), \code{eigenvalue}.}
\item{eigengaps}{\code{index}, \code{gap}: the gaps of the last detailed decomposition.}
\item{eigenvectors}{\code{id}, \code{sex}, \code{status} (2 case, 1 control), \code{group}, \code{ev0} (trivial) .. \code{evk}.}
\item{clusters}{choice C: \code{id}, \code{sex}, \code{status}, \code{group}, \code{cluster}, \code{ev0} ..; else \code{NULL}.}
\item{minimum_distance}{choice C: \code{id}, \code{sex}, \code{status}, \code{group}, \code{other_status}, \code{same_status} (99999: none).}
\item{distance}{choice M: the case-by-control distance matrix as a data frame, identifiers as row and column names.}
\item{log}{the lines of the run log.}
\item{parameters}{values of the run log: \code{ext}, \code{mmp_file}, \code{exclusion_file}, \code{l_id}, \code{min_cluster}, \code{n_ind}, \code{n_snp}, \code{significant}, \code{critical_value}.}
\item{directory, ext}{where the files are.}
}
\examples{
\dontrun{
r <- vdx_read("results", "clust")
table(r$clusters$cluster)
}
}

"""What the suite measures and how growth is fitted: the steps of each
choice as the run log opens them, the order each step cannot beat, and the
growth exponent of a step's times. Shared by bench_suite.py (which measures)
and report.py (which tabulates and draws); it imports neither.
"""
import math

# Steps of each choice, each opened by the first log line (after the previous
# step's) that starts with its text; a step ends where the next one starts, the
# last one when the process has exited.
COMMON_STEPS = [
    ("parameters", None),
    ("read MMp", "READ THE MMp MATRIX AND INDIVIDUAL INFORMATION"),
    ("weight matrix", "CONSTRUCT WEIGHT MATRIX FROM MMp"),
    ("exclusion", "CHECK IF ANY INDIVIDUALS NEED TO BE EXCLUDED"),
    ("eigenvalues", "DETERMINE THE EIGENVALUES"),
    ("eigengap", "DETERMINE THE SIGNIFICANT NUMBER OF EIGENVALUES"),
    ("eigenvectors", "DETERMINE THE SIGNIFICANT EIGENVECTORS"),
]
MATCHING_STEPS = COMMON_STEPS + [
    ("distances", "WRITE THE FILE THAT IS USED FOR THE MATCHING STEP"),
    ("write matrix", "Distance matrix is stored in"),
    ("eigenvectors again", "DETERMINE THE SIGNIFICANT EIGENVECTORS"),
    ("eigen files", "SIGNIFICANT PART OF THE EIGENVALUE DECOMPOSITION"),
]
CLUSTER_STEPS = COMMON_STEPS + [
    ("clusters", "ASSIGN THE CLUSTERS TO THE INDIVIDUALS"),
    ("rescale", "RESCALE THE EIGENVECTORS BASED ON THE CLUSTERS"),
    ("distances", "CALCULATE THE DISTANCE MATRIX BASED ON THE SIGNIFICANT EIGENVECTORS"),
    ("minimum file", "MINIMUM DISTANCES ARE STORED IN"),
]

# The order each step cannot beat: the input and output are n^2 values, the
# distances n^2 pairs, a dense symmetric decomposition n^3.
INHERENT_ORDER = {
    "read MMp": 2, "weight matrix": 2, "exclusion": 2, "eigenvalues": 3, "eigengap": 1,
    "eigenvectors": 3, "distances": 2, "write matrix": 2, "eigenvectors again": 3, "eigen files": 1,
    "rescale": 3, "minimum file": 1, "clusters": 3, "parameters": 0,
}
# Growth is fitted only on times long enough for the follower's resolution.
MIN_FIT_SECONDS = 0.02
MB = 1e6



def fit_exponent(ns, ts):
    pts = [(math.log(n), math.log(t)) for n, t in zip(ns, ts) if t is not None and t >= MIN_FIT_SECONDS]
    if len(pts) < 2:
        return None
    mx = sum(p[0] for p in pts) / len(pts)
    my = sum(p[1] for p in pts) / len(pts)
    sxx = sum((p[0] - mx) ** 2 for p in pts)
    return sum((p[0] - mx) * (p[1] - my) for p in pts) / sxx

#!/usr/bin/env python3
"""Checks a host's run on the simulated cohort against the truth table and
the result files: check_host_run.py WORK KIND CHOICE"""
import collections
import os
import sys

work, kind, choice = sys.argv[1], sys.argv[2], sys.argv[3]
out = os.path.join(work, "out")
ext = "host "
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


truth = {}
with open(os.path.join(work, "cohort_truth.txt")) as f:
    f.readline()
    for line in f:
        fields = line.split()
        truth[fields[0]] = dict(kind=fields[1], population=int(fields[2]), dx=int(fields[5]),
                                excluded=fields[6] == "1")
included = [i for i, t in truth.items() if not t["excluded"]]
l_id = 6


def lines(name):
    with open(os.path.join(out, name), "rb") as f:
        data = f.read()
    check(data.endswith(b"\r\n") or not data, name + " ends with CR LF")
    return data.decode().split("\r\n")[:-1]


vectors = lines("significant_eigenvector_%s.txt" % ext)
check(sorted(v[:l_id] for v in vectors) == sorted(included),
      "the eigenvector file has one line per individual in the analysis")
values = lines("significant_eigenvalues_%s.txt" % ext)
check(len(values) >= 3, "at least three eigenpairs are used")

if kind in ("c", "python"):
    report = {}
    for line in open(os.path.join(work, "host.out")):
        key, value = line.split(None, 1)
        report[key] = value.rstrip("\n")
    check(int(report["n_ind"]) == len(truth), "n_ind is the number of individuals")
    check(int(report["n_snp"]) == 3000, "n_snp is the number of SNPs")
    check(int(report["master_ev"]) == len(values), "master_ev counts the eigenvalues written")
    check(int(report["l_id"]) == l_id, "l_id as in the parameter file")
    check(report["ext"] == ext, "ext keeps its five characters")
    check(report["arrays"] == "unallocated", "every array is unallocated after the run")

if choice in "Cc":
    clusters = lines("clusters_%s.txt" % ext)
    check(sorted(c[:l_id] for c in clusters) == sorted(included), "one cluster line per individual in the analysis")
    members = collections.defaultdict(set)
    for c in clusters:
        members[int(c[l_id + 9:l_id + 15])].add(truth[c[:l_id]]["population"])
    for number, populations in members.items():
        check(len(populations) == 1, "cluster %d holds one population: %s" % (number, populations))
    check(len({p for ps in members.values() for p in ps}) == 3, "the three populations are found")
    if kind in ("c", "python"):
        check(int(report["n_cluster"]) == len(members), "n_cluster is the number of clusters in the file")
    distances = lines("minimum_distance_%s.txt" % ext)
    check(len(distances) == len(included), "one minimum-distance line per individual in the analysis")
else:
    matrix = lines("distance_%s.matrix" % ext)
    cases = sum(1 for i in included if truth[i]["dx"] == 2)
    controls = sum(1 for i in included if truth[i]["dx"] == 1)
    check(len(matrix[0].split()) == max(cases, controls) and len(matrix) - 1 == min(cases, controls),
          "the distance matrix pairs the smaller status group (rows) with the larger (columns)")

for f in failures:
    print("FAILED:", f)
sys.exit(1 if failures else 0)

#!/usr/bin/env python3
"""Writes the bad-input corpus (run from this directory). The files are
committed; this script documents how the binary and very long ones were made."""
import os

PNG = b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x10" + bytes(range(0x80, 0x100))
GOOD_PARAMS = ["run01", "'./'", "cohort.mmp", "exclusion.txt", "8", "3", "1", "-1", "-1"]
GOOD_MMP = ["3", "1000",
            "IND-0001 1 2 1", "1.0 0.5 0.1",
            "IND-0002 2 1 1", "0.5 1.0 0.2",
            "IND-0003 1 1 2", "0.1 0.2 1.0"]


# The same cohort with one record a line, as most writers lay it out.
ONE_LINE_MMP = ["3", "1000",
                "IND-0001 1 2 1 1.0 0.5 0.1",
                "IND-0002 2 1 1 0.5 1.0 0.2",
                "IND-0003 1 1 2 0.1 0.2 1.0"]


def put(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def lines(ls):
    return "".join(l + "\n" for l in ls)


def with_line(ls, i, text):
    ls = list(ls)
    ls[i] = text
    return ls


# ---- parameter files
put("param/empty.par", b"")
put("param/truncated.par", lines(GOOD_PARAMS[:6]))
put("param/bad_integer.par", lines(with_line(GOOD_PARAMS, 4, "8.0")))
put("param/overflow.par", lines(with_line(GOOD_PARAMS, 5, "99999999999")))
put("param/garbage.par", PNG)
put("param/nul_byte.par", lines(GOOD_PARAMS[:7]).encode() + b"-\x001\n-1\n")
put("param/long_line.par", lines(with_line(GOOD_PARAMS, 0, "run01 " + "remark " * 30000)))
put("param/unterminated_quote.par", lines(with_line(GOOD_PARAMS, 1, "'./")))
put("param/mixed_eol.par", "".join(l + ("\r\n" if i % 2 else "\n") for i, l in enumerate(GOOD_PARAMS)))
put("param/utf8.par", lines(with_line(GOOD_PARAMS, 0, "\u00e4r\u00eb")))
# Read without complaint but no analysis (refused as the parameters are
# read), or a run that cannot open its log.
put("param/max_dims_zero.par", lines(with_line(GOOD_PARAMS, 7, "0")))
put("param/max_dims_negative.par", lines(with_line(GOOD_PARAMS, 7, "-5")))
put("param/max_dims_one.par", lines(with_line(GOOD_PARAMS, 7, "1")))
put("param/l_id_overflow.par", lines(with_line(GOOD_PARAMS, 4, "99999999999")))
put("param/extension_slash.par", lines(with_line(GOOD_PARAMS, 0, '"a/b"')))

# ---- MMp files (read with l_id 8 unless the test says otherwise)
put("mmp/empty.mmp", b"")
put("mmp/truncated.mmp", lines(GOOD_MMP[:5] + ["0.5 1.0"]))
put("mmp/bad_integer.mmp", lines(with_line(GOOD_MMP, 4, "IND-0002 2 1.0 1")))
put("mmp/bad_real.mmp", lines(with_line(GOOD_MMP, 5, "0.5 1.0x 0.2")))
put("mmp/overflow.mmp", lines(with_line(GOOD_MMP, 1, "3000000000")))
put("mmp/header_larger.mmp", lines(with_line(GOOD_MMP, 0, "2000000000")))
put("mmp/n_zero.mmp", lines(["0", "1000"]))
put("mmp/n_negative.mmp", lines(["-3", "1000"]))
put("mmp/garbage.mmp", PNG)
put("mmp/nul_byte.mmp", lines(GOOD_MMP[:7]).encode() + b"0.1 0.\x002 1.0\n")
put("mmp/long_line.mmp", lines(with_line(GOOD_MMP, 3, "1.0" + " " * 100000 + "0.5" + " " * 100000 + "0.1")))
put("mmp/unterminated_quote.mmp", lines(with_line(GOOD_MMP, 4, '"IND-0002 2 1 1')))
put("mmp/mixed_eol.mmp", "".join(l + ("\r\n" if i % 2 else "\n") for i, l in enumerate(GOOD_MMP)))
put("mmp/utf8.mmp", lines(["3", "1000",
                           "\u00c5sa-0001 1 2 1", "1.0 0.5 0.1",
                           "\u00de\u00f3ra-002 2 1 1", "0.5 1.0 0.2",
                           "\u00e5\u00e5\u00e5\u00e5\u00e5 1 1 2", "0.1 0.2 1.0"]))
put("mmp/long_ids.mmp", lines(["2", "1000",
                               "A" * 30 + "BCDEFGHIJK 1 2 1", "1.0 0.5",
                               "'" + "Z" * 36 + " with blanks' 2 1 1", "0.5 1.0"]))

# Read without complaint into a wrong result, or failing late.
put("mmp/decimal_comma.mmp", lines(with_line(ONE_LINE_MMP, 4, "IND-0003 1 1 2 0.1 0,0123 1.0")))
put("mmp/unquoted_slash.mmp", lines(with_line(ONE_LINE_MMP, 3, "IND/0002 2 1 1 0.5 1.0 0.2")))
put("mmp/nan.mmp", lines(with_line(ONE_LINE_MMP, 3, "IND-0002 2 1 1 NaN 1.0 0.2")))
put("mmp/infinity.mmp", lines(with_line(ONE_LINE_MMP, 4, "IND-0003 1 1 2 0.1 Infinity 1.0")))
put("mmp/header_smaller.mmp", lines(with_line(ONE_LINE_MMP, 0, "2")))
put("mmp/n_one.mmp", lines(["1", "1000", "IND-0001 1 2 1 1.0"]))

# ---- exclusion files (for exclusion/cohort.mmp, read with l_id 35)
LONG = "L" * 34 + "-ABCDE"  # 40 characters
put("exclusion/cohort.mmp", lines(["4", "1000",
                                   "IND-0001 1 2 1", "1.0 0.5 0.1 0.1",
                                   "IND-0002 2 1 1", "0.5 1.0 0.2 0.1",
                                   "\u00c5sa-0003 1 1 2", "0.1 0.2 1.0 0.1",
                                   LONG + " 2 2 2", "0.1 0.1 0.1 1.0"]))
put("exclusion/empty.txt", b"")
put("exclusion/unterminated_quote.txt", lines(["IND-0001", "'IND-0002", "IND-0003"]))
put("exclusion/nul_byte.txt", b"IND-\x000001\nIND-0002\n")
put("exclusion/garbage.txt", bytes(range(0x80, 0x100)) + b"\n" + bytes(range(1, 9)) + b"\n")
put("exclusion/long_line.txt", lines(["IND-0002" + " " * 200000 + "IND-0001", "X" * 100000]))
put("exclusion/mixed_eol.txt", b"IND-0001\r\nIND-0002\n")
put("exclusion/utf8.txt", lines(["\u00c5sa-0003"]))
put("exclusion/long_ids.txt", lines(["L" * 34 + "-ABCDXYZ"]))
put("exclusion/no_final_newline.txt", b"IND-0001\nIND-0002")

# mmp/fuzz_slow_group_number.mmp is not made here: it is the input that the
# MMp fuzz target reported as slow (group number 1511113 on its fifth line),
# kept as found.

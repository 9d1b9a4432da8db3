#!/usr/bin/env python3
"""A Python host: loads the library with ctypes, runs one analysis and
reports the exported scalars the run leaves behind.
    host.py LIBRARY PARAMS CHOICE"""
import ctypes
import sys

library, params, choice = sys.argv[1], sys.argv[2], sys.argv[3]
lib = ctypes.CDLL(library)

path = params.encode().ljust(100)
if len(path) > 100:
    sys.exit("host.py: path longer than 100 characters")
# Both arguments by address; the texts are not terminated.
lib.genetic_distance_matching_(ctypes.create_string_buffer(path, 100),
                               ctypes.create_string_buffer(choice.encode()[:1], 1))


def scalar(name, kind=ctypes.c_int32):
    return kind.in_dll(lib, name).value


class Array(ctypes.Structure):
    _fields_ = [("base", ctypes.c_void_p), ("extent", ctypes.c_int64 * 2)]


print("n_ind", scalar("__data_module_MOD_n_ind"))
print("n_snp", scalar("__data_module_MOD_n_snp"))
print("master_ev", scalar("__work_module_MOD_master_ev"))
print("n_cluster", scalar("__work_module_MOD_n_cluster"))
print("l_id", scalar("__input_module_MOD_l_id"))
print("ext", (ctypes.c_char * 5).in_dll(lib, "__input_module_MOD_ext").raw.decode())
print("n_eff", scalar("__work_module_MOD_n_eff", ctypes.c_double))
arrays = [Array.in_dll(lib, "__%s_MOD_%s" % name) for name in
          [("data_module", "ind"), ("data_module", "mmp"), ("work_module", "evec"), ("work_module", "dist")]]
print("arrays", "unallocated" if all(a.base is None for a in arrays) else "allocated")

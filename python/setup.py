# A plain setup script (no pyproject.toml), and nothing to fetch: numpy and
# pandas are Debian's, seen from a virtual environment made with
# --system-site-packages, and `pip install --no-index --no-build-isolation`
# builds with Debian's setuptools, so the install works without a network
# (the README's lines).
import os

from setuptools import Extension, setup

# The ES13.5 field reader is the source tree's own (src/formats), shared with
# the R package: the package is built from a checkout, beside it.
formats = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "formats")

setup(
    name="vardelmotrix",
    version="0.1.0",
    description="Run vardelmotrix analyses from Python and read their results as pandas DataFrames",
    packages=["vardelmotrix"],
    # The distance matrix's fields read in compiled code (loaded with ctypes,
    # no Python headers needed); without a C compiler the package installs
    # all the same and reads them with numpy.
    ext_modules=[Extension("vardelmotrix._es13", ["vardelmotrix/_es13.c"], include_dirs=[formats],
                           depends=[os.path.join(formats, "es13_field.h")], optional=True)],
    python_requires=">=3.9",
    install_requires=["numpy", "pandas"],
    extras_require={"report": ["matplotlib"]},
    entry_points={"console_scripts": ["vardelmotrix-report=vardelmotrix.report:main"]},
)

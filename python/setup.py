# A plain setup script (no pyproject.toml): pip then builds with the
# setuptools already installed instead of fetching one, so
# `pip install ./python` works without a network.
from setuptools import setup

setup(
    name="vardelmotrix",
    version="0.1.0",
    description="Run vardelmotrix analyses from Python and read their results as pandas DataFrames",
    packages=["vardelmotrix"],
    python_requires=">=3.9",
    install_requires=["numpy", "pandas"],
    extras_require={"report": ["matplotlib"]},
    entry_points={"console_scripts": ["vardelmotrix-report=vardelmotrix.report:main"]},
)

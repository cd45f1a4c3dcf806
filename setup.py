"""Builds the Python package pathclear, its compiled module made from the library's sources.

The package's metadata is in pyproject.toml; this file adds what it cannot say: the
compiled module's sources, the version taken from CMakeLists.txt, and the header
version.h, which the build writes as CMake does (cmake/version_header.cmake).
"""

import pathlib
import re
import subprocess

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

ROOT = pathlib.Path(__file__).resolve().parent
VERSION = re.search(r"project\(pathclear VERSION ([0-9.]+)",
                    (ROOT / "CMakeLists.txt").read_text())[1]


def commit():
    """The short git commit of the source tree, or '' when it is no git checkout."""
    try:
        return subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--short", "HEAD"],
                              capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return ""


class BuildWithVersionHeader(build_ext):
    """build_ext that first writes version.h into its own folder of the build."""

    def build_extensions(self):
        generated = pathlib.Path(self.build_temp) / "generated"
        generated.mkdir(parents=True, exist_ok=True)
        text = (ROOT / "src" / "version.h.in").read_text()
        for key, value in (("pathclear_version", VERSION), ("pathclear_commit", commit()),
                           ("pathclear_build_type", "Release")):
            text = text.replace(f"@{key}@", value)
        (generated / "version.h").write_text(text)
        for extension in self.extensions:
            extension.include_dirs.append(str(generated))
        super().build_extensions()


# The library's sources compile side by side, as many at once as there are CPUs (or
# PATHCLEAR_BUILD_JOBS of them).
ParallelCompile("PATHCLEAR_BUILD_JOBS").install()

sources = sorted(str(p.relative_to(ROOT)) for p in (ROOT / "src" / "engine").glob("*.cc"))
sources += ["src/library/api.cc"] + [f"python/{name}.cc" for name in ("module", "arrays", "errors", "explanation", "parts")]

# What the build writes goes to build-python/, beside CMake's build folders, not into the
# sources or CMake's own build/.
BUILD_BASE = ROOT / "build-python"
BUILD_BASE.mkdir(exist_ok=True)

setup(
    version=VERSION,
    packages=["pathclear"],
    package_dir={"": "python"},
    package_data={"pathclear": ["__init__.pyi", "py.typed"]},
    include_package_data=False,
    options={"build": {"build_base": str(BUILD_BASE)}, "egg_info": {"egg_base": str(BUILD_BASE)}},
    ext_modules=[
        Pybind11Extension(
            "pathclear._pathclear",
            sources,
            include_dirs=["src", "include"],
            cxx_std=20,
            extra_compile_args=["-O2"],
            extra_link_args=["-pthread"],
        )
    ],
    cmdclass={"build_ext": BuildWithVersionHeader},
)

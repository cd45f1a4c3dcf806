"""Answer timed questions about paths in a tree.

The functions and classes are those of the compiled module pathclear._pathclear; see
help(pathclear.solve) and help(pathclear.read).
"""

from ._pathclear import *  # noqa: F401,F403  (every public name of the compiled module)
from ._pathclear import __doc__ as _compiled_doc
from ._pathclear import __version__  # noqa: F401

__doc__ = _compiled_doc

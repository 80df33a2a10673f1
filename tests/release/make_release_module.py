"""scripts/make_release.py as a module, for the release tests that use its functions."""

import importlib
import os
import sys


def load_make_release(make_release):
    """Imports the release script at `make_release` from its own folder."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(make_release)))
    try:
        return importlib.import_module(os.path.splitext(os.path.basename(make_release))[0])
    finally:
        sys.path.pop(0)

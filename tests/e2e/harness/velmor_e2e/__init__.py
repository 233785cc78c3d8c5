"""End-to-end harness: run the real program under Xvfb against local HTTPS
origins in private namespaces. See ../README.md."""

import os
import sys
from pathlib import Path

from .display import Display, Geometry, Image
from .desktop import FakeFileManager, Profile, RecordingHandler, SessionBus
from .session import PRODUCT_HOST, Program, Session, isolated
from .web import Request, Response, Web

__all__ = ["isolate", "isolated", "Session", "Program", "Display", "Geometry", "Image", "Profile",
           "RecordingHandler", "SessionBus", "FakeFileManager", "Web", "Request", "Response", "PRODUCT_HOST"]


def isolate():
    """Re-runs the calling script in private mount, network and pid namespaces
    (unless it already runs in them). Call it first thing in a test's main: the
    session's /etc/hosts and CA store, its port 443 and its processes are then
    the test's own, and nothing it started survives it."""
    if isolated():
        return
    init = Path(__file__).with_name("nsinit.py")
    args = ["unshare", "--mount", "--net", "--pid", "--fork", "--kill-child", "--mount-proc"]
    if os.geteuid() != 0:
        args[1:1] = ["--user", "--map-root-user"]
    os.environ["VELMOR_E2E_ISOLATED"] = "1"
    sys.stdout.flush()
    sys.stderr.flush()
    os.execvp("unshare", args + [sys.executable, str(init), sys.executable, *sys.argv])


def program(variable):
    """The path in environment variable `variable` (set by CTest), or an error
    that names it."""
    path = os.environ.get(variable)
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError(f"{variable} does not name a program (got {path!r})")
    return path


def main():
    """unittest.main() inside the namespaces."""
    import unittest
    isolate()
    unittest.main(verbosity=2)

"""What tests of the shell itself share: start velmor-desktop and find its
window, close it and expect exit code 0, wait for a condition, and read the
paths the file manager was asked to show."""

import urllib.parse
from pathlib import Path

from .desktop import _wait
from . import program


def launch(s, name=None):
    """Starts velmor-desktop in session `s`; returns the program and its window."""
    app = s.launch([program("VELMOR_DESKTOP")], name=name)
    wid = s.display.wait_window(name="^Velmor AI$", pid=app.pid)
    return app, wid


def finish(test, s, app, wid):
    """Closes the window as a user does; the program must end with 0."""
    s.display.close_window(wid)
    test.assertEqual(app.wait(20), 0)


def wait_for(predicate, what, timeout=30):
    """The first true value of `predicate`, polled; TimeoutError names `what`."""
    return _wait(predicate, timeout, what)


def revealed_paths(s):
    """Every path the file manager was asked to show (URIs may quote more or less)."""
    return [Path(urllib.parse.unquote(urllib.parse.urlparse(uri).path))
            for call in s.file_manager.calls() for uri in call["uris"]]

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


def collection_page(size):
    """A page whose link saves a blob of `size` bytes of 7 by a real click. It
    reports `ready` (the link's centre), `answered` once the save's answer has
    reached it, and `collected` when an object that lives through the
    capture's own allocations and dies with the answer is finalized: a page at
    rest allocates next to nothing, so only a collection after the answer
    finalizes it."""
    return """<!doctype html><html><head><script src="/__harness.js"></script></head><body>
<a id="big" download="big.bin" style="display:block;width:240px;height:60px">save</a>
<script>
var big = document.getElementById('big');
big.href = URL.createObjectURL(new Blob([new Uint8Array(%d).fill(7)]));
var registry = new FinalizationRegistry(function (what) { __report('collected', what); });
var kept = {};
registry.register(kept, 'after the answer');
document.addEventListener('velmor-bridge-reply', function () {
  setTimeout(function () { kept = null; __report('answered', true); }, 0);
});
__report('ready', __center(big));
</script></body></html>""" % size

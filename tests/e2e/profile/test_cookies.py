"""The sign-in survives a restart: cookies that expire are kept in the
profile folder, readable by the user alone; session cookies end with the run;
a fresh profile has none."""

import os
import secrets
import stat
import sys
import unittest
from pathlib import Path

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import velmor_e2e  # noqa: E402
from velmor_e2e import shell  # noqa: E402

IDENTIFIER = os.environ.get("VELMOR_IDENTIFIER", "ai.velmor.desktop.shell")

PAGE = """<!doctype html><html><head><script src="/__harness.js"></script></head><body>
<p>signed in?</p>
<script>
fetch('/check').then(function () { __report('checked', document.cookie); });
</script></body></html>"""


def cookies_of(request):
    header = request.header("Cookie") or ""
    return dict(part.strip().split("=", 1) for part in header.split(";") if "=" in part)


class Cookies(unittest.TestCase):
    def test_sign_in_survives_restart(self):
        sid = secrets.token_hex(8)

        def start(request):
            headers = [("Cache-Control", "no-store")]
            if "sid" not in cookies_of(request):
                headers += [("Set-Cookie", f"sid={sid}; Max-Age=86400; Path=/; Secure; HttpOnly; SameSite=Lax"),
                            ("Set-Cookie", "tab=1; Path=/; Secure; HttpOnly; SameSite=Lax"),
                            ("Set-Cookie", "theme=dark; Max-Age=86400; Path=/; Secure; SameSite=Lax")]
            return velmor_e2e.Response(PAGE, headers=headers, content_type="text/html; charset=utf-8")

        with velmor_e2e.Session("profile-cookies", pages={"/": start, "/check": "ok"}, wm=False) as s:
            def run(env=None):
                s.web.clear()
                app = s.launch([velmor_e2e.program("VELMOR_DESKTOP")], env=env)
                wid = s.display.wait_window(name="^Velmor AI$", pid=app.pid)
                visible = s.web.wait_result("checked")
                start_request = s.web.requests_for("/")[0]
                check = s.web.requests_for("/check")[0]
                shell.finish(self, s, app, wid)
                return cookies_of(start_request), cookies_of(check), visible

            first, in_run, visible = run()
            self.assertEqual(first, {})
            self.assertEqual(in_run, {"sid": sid, "tab": "1", "theme": "dark"})
            self.assertEqual(visible, "theme=dark")  # HttpOnly ones are not the page's to read

            again, _, _ = run()
            self.assertEqual(again, {"sid": sid, "theme": "dark"})

            profile = s.profile.data / IDENTIFIER
            store = profile / "cookies.sqlite"
            self.assertTrue(store.is_file())
            self.assertEqual(stat.S_IMODE(store.stat().st_mode), 0o600)
            self.assertEqual(stat.S_IMODE(profile.stat().st_mode) & 0o077, 0)

            fresh = Path(s.tmp) / "fresh-data"
            fresh.mkdir()
            none, _, _ = run({"XDG_DATA_HOME": str(fresh)})
            self.assertEqual(none, {})
            self.assertTrue((fresh / IDENTIFIER / "cookies.sqlite").is_file())


if __name__ == "__main__":
    velmor_e2e.main()

"""The Debian package: built with CPack from this tree, its dependencies
resolved by apt, its files and desktop entry checked, and the program it holds
run from the unpacked tree."""

import configparser
import os
import struct
import subprocess
import unittest
from pathlib import Path

import velmor_e2e
from velmor_e2e.shell import collection_page, finish, wait_for

IDENTIFIER = os.environ.get("VELMOR_IDENTIFIER", "")
ICON_SIZES = (16, 32, 48, 64, 128, 256)
# Large enough for the shell to ask the web process for a collection after
# the answer, which only the module in the package's library folder does; a
# page at rest allocates next to nothing, so nothing else collects it (with
# 16 MiB the capture's own allocations still collect it now and then).
SIZE = 64 * 1024 * 1024

PAGE = collection_page(SIZE)


def run(argv, **kwargs):
    return subprocess.run([str(a) for a in argv], check=True, capture_output=True, text=True, **kwargs).stdout


def png_size(path):
    data = path.read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG")
    return struct.unpack(">II", data[16:24])


class Package(unittest.TestCase):
    def test_the_package_installs_and_its_program_runs(self):
        with velmor_e2e.Session("package", pages={"/": PAGE}) as s:
            out = s.tmp / "package"
            run(["cpack", "--config", os.environ["VELMOR_CPACK_CONFIG"], "-B", out])
            [deb] = sorted(out.glob("*.deb"))
            self.assertEqual(deb.name, "velmor-desktop_1.1.2_amd64.deb")

            control = run(["dpkg-deb", "-f", deb, "Package", "Version", "Depends", "Recommends"])
            self.assertIn("Version: 1.1.2", control)
            for package in ("libwebkit2gtk-4.1-0", "gstreamer1.0-libav", "gstreamer1.0-plugins-bad"):
                self.assertRegex(control, rf"Depends:.*\b{package}\b")
            for package in ("fonts-noto-color-emoji", "hunspell-en-us"):
                self.assertRegex(control, rf"Recommends:.*\b{package}\b")
            # Every dependency resolves against the machine's package lists.
            simulated = run(["apt-get", "install", "--simulate", "--no-install-recommends", f"./{deb.name}"], cwd=out)
            self.assertRegex(simulated, r"(?m)^Conf velmor-desktop \(1\.1\.2 ")

            root = s.tmp / "root"
            run(["dpkg", "-x", deb, root])
            files = sorted(str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir())
            icons = [f"usr/share/icons/hicolor/{n}x{n}/apps/{IDENTIFIER}.png" for n in ICON_SIZES]
            self.assertEqual(files, sorted(["usr/bin/velmor-desktop",
                                            "usr/lib/velmor-desktop/web-process/velmor_web_process.so",
                                            f"usr/share/applications/{IDENTIFIER}.desktop"] + icons))
            for n, icon in zip(ICON_SIZES, icons):
                self.assertEqual(png_size(root / icon), (n, n), icon)

            entry_path = root / f"usr/share/applications/{IDENTIFIER}.desktop"
            run(["desktop-file-validate", entry_path])
            parser = configparser.ConfigParser(interpolation=None)
            parser.optionxform = str
            parser.read(entry_path)
            entry = parser["Desktop Entry"]
            self.assertEqual((entry["Name"], entry["Exec"], entry["Icon"], entry["Terminal"], entry["StartupWMClass"]),
                             ("Velmor AI", "velmor-desktop", IDENTIFIER, "false", IDENTIFIER))

            app = s.launch([root / "usr/bin/velmor-desktop"])
            wid = s.display.wait_window(name="^Velmor AI$", pid=app.pid)
            s.web.wait_request("/", velmor_e2e.PRODUCT_HOST)
            # The desktop matches the window to the entry by both halves of WM_CLASS.
            self.assertEqual(s.display.property(wid, "WM_CLASS"), f'"{IDENTIFIER}", "{IDENTIFIER}"')

            s.display.click_css(wid, s.web.wait_result("ready", timeout=60))
            s.web.wait_result("answered", timeout=120)
            saved = s.profile.downloads / "big.bin"
            wait_for(lambda: saved.exists() and saved.stat().st_size == SIZE, "big.bin", timeout=60)
            self.assertTrue(saved.read_bytes() == bytes([7]) * SIZE)
            self.assertEqual(s.web.wait_result("collected", timeout=20), "after the answer")
            finish(self, s, app, wid)


if __name__ == "__main__":
    velmor_e2e.main()

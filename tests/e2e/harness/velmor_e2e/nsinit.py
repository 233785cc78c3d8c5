"""First process of a test's private namespaces (pid 1 there).

Brings the loopback link up, starts the test as its only child, reaps every
orphan while the test runs, and when the test ends stops whatever is still
running, politely first, so no display server or web server outlives a test.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# getaddrinfo() with AI_ADDRCONFIG (GIO's resolver) answers nothing while the
# only IPv4 address is 127.0.0.1, so a documentation address joins it on lo.
EXTRA_ADDRESS = "192.0.2.1/32"


def _ip():
    return shutil.which("ip") or next((p for p in ("/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip") if os.path.exists(p)), "ip")


def _leftovers():
    names = []
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) != os.getpid():
            try:
                with open(f"/proc/{entry}/comm") as f:
                    names.append(f"{f.read().strip()} ({entry})")
            except OSError:
                pass
    return names


def _reap_all(deadline):
    while time.monotonic() < deadline:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return True
        if pid == 0:
            time.sleep(0.05)
    return False


def main(argv):
    ip = _ip()
    subprocess.run([ip, "link", "set", "lo", "up"], check=True)
    subprocess.run([ip, "addr", "add", EXTRA_ADDRESS, "dev", "lo"], check=True)

    # The sessions' folders live on a tmpfs of this namespace, so even a test
    # killed outright leaves at most this one empty folder behind.
    scratch = tempfile.mkdtemp(prefix="velmor-e2e-")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "velmor-e2e", scratch], capture_output=True)
    os.environ["VELMOR_E2E_SCRATCH"] = scratch

    child = os.fork()
    if child == 0:
        try:
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)

    def forward(signum, _frame):
        try:
            os.kill(child, signum)
        except ProcessLookupError:
            pass

    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, forward)

    code = 1
    while True:
        try:
            pid, status = os.wait()
        except ChildProcessError:
            break
        except InterruptedError:
            continue
        if pid == child:
            code = os.waitstatus_to_exitcode(status)
            if code < 0:
                code = 128 - code
            break

    # Helpers of a program that just ended (a web engine's own processes) go
    # away by themselves once their parent is gone; give them a moment.
    deadline = time.monotonic() + 2
    while _leftovers() and time.monotonic() < deadline:
        _reap_all(time.monotonic() + 0.1)
    left = _leftovers()
    if left:
        sys.stderr.write("e2e: still running after the test, stopping: " + ", ".join(left) + "\n")
        try:
            os.kill(-1, signal.SIGTERM)
        except ProcessLookupError:
            pass
        if not _reap_all(time.monotonic() + 3):
            try:
                os.kill(-1, signal.SIGKILL)
            except ProcessLookupError:
                pass
            _reap_all(time.monotonic() + 2)
    subprocess.run(["umount", "-l", scratch], capture_output=True)
    shutil.rmtree(scratch, ignore_errors=True)
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

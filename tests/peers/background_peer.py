# The stop of a test peer that its "start" left running in the background
# with its pid in STATE/pid: it ends exactly that process (checked by its
# command line, so a pid reused by another program is never signalled),
# first asking, then after a bound killing it.
import os
import signal
import time

STOP_TIMEOUT_S = 5


def is_ours(pid, state, script):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            args = f.read().split(b"\0")
    except OSError:
        return False
    return b"serve" in args and os.fsencode(state) in args and any(
        a.endswith(os.fsencode(script)) for a in args)


def stop(state, script):
    pid_file = os.path.join(state, "pid")
    try:
        with open(pid_file) as f:
            pid = int(f.read().strip())
    except (OSError, ValueError):
        return 0
    if is_ours(pid, state, script):
        os.kill(pid, signal.SIGTERM)
        deadline = time.monotonic() + STOP_TIMEOUT_S
        while is_ours(pid, state, script) and time.monotonic() < deadline:
            time.sleep(0.05)
        if is_ours(pid, state, script):
            os.kill(pid, signal.SIGKILL)
    os.unlink(pid_file)
    return 0

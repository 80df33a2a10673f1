#!/usr/bin/python3
"""A file system whose reads stall, mounted for the length of one command.

    stalling_mount.py COMMAND [ARGUMENTS...]

Mounts a FUSE file system on a fresh folder, runs COMMAND with SUMBRIGHT_STALL_MOUNT set to
the mount's Windows path (Z: and the host path, as Wine sees it), and unmounts it again,
also when the command fails or is interrupted. It stands in for a network share that
reconnects, a USB disk that spins up, or an optical drive.

Every file name of the form SIZE-WHEN-MS.bin is a file: SIZE bytes of the tests' pattern
(byte i is i mod 251); WHEN "first" makes the first read of each open handle wait MS
milliseconds, "every" makes every read wait. The mount uses direct_io, so every read of a
program reaches it, and it answers other requests (sizes, opens) while a read waits.

When the file system cannot be mounted the command still runs, without the variable, and
the test fails and says why (written to SUMBRIGHT_STALL_MOUNT_ERROR): such a test never
passes where the device could not be made.
"""

import errno
import os
import re
import stat
import subprocess
import sys
import tempfile
import threading
import time

FILE_NAME = re.compile(r"^(\d+)-(first|every)-(\d+)\.bin$")
MOUNT_WAIT_SECONDS = 10


def pattern(offset, count):
    # Byte i of a file is i mod 251: a prime, so no power-of-two chunk repeats another.
    start = offset % 251
    period = bytes(range(251))
    repeats = (start + count) // 251 + 1
    return (period * repeats)[start:start + count]


def parse(path):
    match = FILE_NAME.match(path.lstrip("/"))
    if not match:
        return None
    return int(match.group(1)), match.group(2), int(match.group(3)) / 1000.0


def make_operations(fusepy):
    class StallingFiles(fusepy.Operations):
        use_ns = True

        def __init__(self):
            self.lock = threading.Lock()
            self.next_handle = 1
            self.handles_read = set()

        def getattr(self, path, fh=None):
            now = time.time_ns()
            if path == "/":
                return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2, st_atime=now, st_mtime=now, st_ctime=now)
            file = parse(path)
            if not file:
                raise fusepy.FuseOSError(errno.ENOENT)
            return dict(st_mode=stat.S_IFREG | 0o444, st_nlink=1, st_size=file[0], st_atime=now, st_mtime=now,
                        st_ctime=now)

        def readdir(self, path, fh):
            return [".", ".."]

        def open(self, path, flags):
            if not parse(path):
                raise fusepy.FuseOSError(errno.ENOENT)
            if flags & (os.O_WRONLY | os.O_RDWR):
                raise fusepy.FuseOSError(errno.EROFS)
            with self.lock:
                handle = self.next_handle
                self.next_handle += 1
            return handle

        def read(self, path, size, offset, fh):
            total, when, stall_seconds = parse(path)
            with self.lock:
                first = fh not in self.handles_read
                self.handles_read.add(fh)
            if when == "every" or first:
                time.sleep(stall_seconds)
            count = max(0, min(size, total - offset))
            return pattern(offset, count)

        def release(self, path, fh):
            with self.lock:
                self.handles_read.discard(fh)
            return 0

    return StallingFiles()


def unmount_when_orphaned(mountpoint):
    # The command's runner may be killed (a test's time-out): the mount must not outlive it.
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)
    unmount(mountpoint)


def serve(mountpoint):
    import fusepy  # Debian's python3-fusepy, seen by /usr/bin/python3
    threading.Thread(target=unmount_when_orphaned, args=(mountpoint,), daemon=True).start()
    fusepy.FUSE(make_operations(fusepy), mountpoint, foreground=True, direct_io=True, ro=True,
                fsname="sumbright-stall")


def unmount(mountpoint):
    for command in (["fusermount", "-u", mountpoint], ["umount", "-l", mountpoint]):
        try:
            if subprocess.run(command, stderr=subprocess.DEVNULL).returncode == 0:
                return
        except FileNotFoundError:
            pass


def windows_path(host_path):
    return "Z:" + host_path.replace("/", "\\")


def mount(mountpoint):
    """Starts the file system in a child process; returns it and an error text or None."""
    try:
        import fusepy  # noqa: F401 (only to say so now when it is missing)
    except ImportError as error:
        return None, f"python3-fusepy is not installed for {sys.executable} ({error})"
    if not os.path.exists("/dev/fuse"):
        return None, "/dev/fuse does not exist (no FUSE in this kernel or container)"
    server = subprocess.Popen([sys.executable, __file__, "--serve", mountpoint], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + MOUNT_WAIT_SECONDS
    while time.monotonic() < deadline:
        if os.path.ismount(mountpoint):
            return server, None
        if server.poll() is not None:
            reason = server.stderr.read().decode(errors="replace").strip()
            return None, f"the FUSE file system did not mount (status {server.returncode}): {reason}"
        time.sleep(0.05)
    server.kill()
    server.wait()
    return None, f"the FUSE file system was not mounted after {MOUNT_WAIT_SECONDS} s"


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--serve":
        serve(sys.argv[2])
        return 0
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    mountpoint = tempfile.mkdtemp(prefix="sumbright-stall-")
    environment = dict(os.environ)
    server, error = mount(mountpoint)
    if error:
        environment["SUMBRIGHT_STALL_MOUNT_ERROR"] = error
        print(f"stalling_mount: {error}", file=sys.stderr)
    else:
        environment["SUMBRIGHT_STALL_MOUNT"] = windows_path(mountpoint)
    try:
        return subprocess.run(sys.argv[1:], env=environment).returncode
    except KeyboardInterrupt:
        return 130
    finally:
        if server:
            unmount(mountpoint)
            try:
                server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        try:
            os.rmdir(mountpoint)
        except OSError:
            pass


if __name__ == "__main__":
    sys.exit(main())

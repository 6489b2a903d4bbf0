#!/usr/bin/python3
"""End to end: kxloader in batch mode on a network port whose server
misbehaves after a proper negotiation. Every run must end by itself with
status 1 and a message that says what happened, within its time, and the
program's peak memory must stay within a few MB of a well-behaved run.

Usage: hostile_rfc2217.py KXLOADER SOURCE_DIR
Prints one line per server: its behaviour, the status, the seconds and the
peak resident size (GNU time's, which counts the program alone), then the
message.
"""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

IAC, SB, SE, NOP, WILL, WONT, DO, DONT = 255, 250, 240, 241, 251, 252, 253, 254
BINARY, SGA, COM_PORT = 0, 3, 44
AGREE = bytes([IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, SGA, IAC, WILL, SGA, IAC, DO, COM_PORT])
SLACK_KB = 8 * 1024  # "a few MB" over the run of a server that behaves


def commands():
    piece = bytearray()
    for option in range(40):
        for verb in (WILL, WONT, DO, DONT):
            piece += bytes([IAC, verb, option])
    while True:
        yield bytes(piece)


def nops():
    while True:
        yield bytes([IAC, NOP]) * 2048


def endless_sb():
    yield bytes([IAC, SB, COM_PORT])
    while True:
        yield b"x" * 4096


def data():
    while True:
        yield b"U" * 4096


def close_mid_sentence():
    yield b"$PRT,1" + bytes([IAC, SB, COM_PORT, 101])


def silent():
    return iter(())


# behaviour, pieces, closes after them, longest run in seconds, what stderr must hold
CASES = [
    ("commands without end", commands, False, 10, "server misbehaves: Telnet commands without end"),
    ("NOP without end", nops, False, 10, "server misbehaves: Telnet commands without end"),
    ("a subnegotiation without end", endless_sb, False, 10,
     "server misbehaves: a subnegotiation longer than 256 bytes"),
    ("data faster than the line", data, False, 10,
     "server misbehaves: data faster than the line's"),
    # What the client sent and the server did not read makes the close a reset.
    ("closed in the middle of a reply", close_mid_sentence, True, 10, "connection lost: "),
    ("answers that never come", silent, False, 120, "the server did not answer"),
]


class Server:
    def __init__(self, pieces, close_after):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.port = self.sock.getsockname()[1]
        self.pieces = pieces
        self.close_after = close_after
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        self.sock.settimeout(0.1)
        while not self.stop:
            try:
                conn, _ = self.sock.accept()
                break
            except socket.timeout:
                continue
        else:
            return
        conn.settimeout(1)
        try:
            conn.sendall(AGREE)
            # Once the client is open, the behaviour starts, as fast as the
            # client takes it; what the client sends is not read meanwhile,
            # so that its answers would pile up.
            time.sleep(0.3)
            for piece in self.pieces():
                if self.stop:
                    break
                conn.sendall(piece)
            conn.settimeout(0.05)
            if self.close_after:
                conn.close()
                return
            while not self.stop:  # answers that never come: read, say nothing
                try:
                    if conn.recv(4096) == b"":
                        break
                except socket.timeout:
                    pass
        except (OSError, socket.timeout):
            pass
        conn.close()


def run(kxloader, firmware, workdir, pieces, close_after, limit):
    server = Server(pieces, close_after)
    url = f"rfc2217://127.0.0.1:{server.port}"
    err_path = os.path.join(workdir, "err.txt")
    peak_path = os.path.join(workdir, "peak.txt")
    with open(err_path, "w") as err, open(os.devnull, "w") as out:
        start = time.monotonic()
        child = subprocess.Popen(
            ["/usr/bin/time", "-f", "%M", "-o", peak_path,
             kxloader, "--batch", f"--com1={url}", "-c1", "-r115200", firmware],
            stdout=out, stderr=err, cwd=workdir, start_new_session=True)
        try:
            status = child.wait(limit)
        except subprocess.TimeoutExpired:
            # The program, not GNU time, which then still tells its peak.
            with open(f"/proc/{child.pid}/task/{child.pid}/children") as children:
                for pid in children.read().split():
                    os.kill(int(pid), signal.SIGKILL)
            status = child.wait()
        took = time.monotonic() - start
    server.stop = True
    server.thread.join(5)
    with open(err_path) as err:
        message = err.read()
    with open(peak_path) as peak:
        peak_kb = int(peak.read().split()[-1])  # after "Command terminated by signal 9"
    return url, status, took, peak_kb, message


def main():
    kxloader, source_dir = sys.argv[1], sys.argv[2]
    if not os.access("/usr/bin/time", os.X_OK):
        print("SKIP: GNU time (/usr/bin/time, package time) is not installed")
        return 77
    failures = 0
    with tempfile.TemporaryDirectory(prefix="kx_hostile.") as workdir:
        firmware = os.path.join(workdir, "fw.hex")
        subprocess.run([os.path.join(source_dir, "scripts", "make-firmware"), "--size", "2048",
                        firmware], check=True, stdout=subprocess.DEVNULL)
        results = []
        for name, pieces, close_after, limit, expected in CASES:
            url, status, took, peak_kb, message = run(kxloader, firmware, workdir, pieces,
                                                       close_after, limit)
            results.append((name, status, took, peak_kb))
            print(f"{name:32} status {status:3}  {took:6.2f} s  {peak_kb / 1024:6.1f} MB")
            problems = []
            if status != 1:
                problems.append(f"status {status}, not 1")
            if took > limit:
                problems.append(f"still running after {limit} s")
            if expected not in message:
                problems.append(f"no \"{expected}\" on standard error")
            if f"kxloader: COM1: {url}: {expected}" not in message:
                problems.append("the message does not name the port and the server")
            if problems:
                failures += 1
                print("  FAIL: " + "; ".join(problems))
                print("  stderr: " + message.replace("\n", "\n          "))
        baseline = min(peak for _, _, _, peak in results)
        for name, _, _, peak in results:
            if peak > baseline + SLACK_KB:
                failures += 1
                print(f"  FAIL: {name}: peak {peak} KB, {peak - baseline} KB over the smallest")
    if failures:
        print(f"{failures} failure(s)")
        return 1
    print("every misbehaving server was told and cut off, memory bounded")
    return 0


if __name__ == "__main__":
    sys.exit(main())

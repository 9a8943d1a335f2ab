#!/usr/bin/python3
"""pyserial's example RFC 2217 server in front of a pseudo-terminal, for the network tests.

    pyserial_rfc2217_server.py EXAMPLE DEVICE

EXAMPLE is the example server's file as Debian's python3-serial installs it
(.../examples/rfc2217_server.py, possibly gzipped); its Redirector does the work. This file only
listens on a free port of 127.0.0.1 (printing "listening PORT" once it does) and serves one client
at a time, as the example's own main loop does: a new connection is taken only once the last
session has wound down, which takes up to the serial port's 3 s read time-out.

A pty is no UART, and the example's port manager knows only a UART's refusals (ValueError): a
pty has no modem lines (their ioctls fail), and tcsetattr refuses some parity and data-size
changes. Either would end the session with an exception. Here the modem lines read as off and
their changes are taken without effect, parity is kept out of the pty (it carries none anyway),
and what a pty cannot carry at all is refused as a UART would refuse it: the server then
answers with the value in force.
"""
import gzip
import socket
import sys
import termios

import serial


def load_example(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rb") as f:
        code = f.read()
    module = type(sys)("rfc2217_example")
    module.__file__ = path
    exec(compile(code, path, "exec"), module.__dict__)
    return module


class PtySerial(serial.Serial):
    """The serial port on a pty: no modem lines, and settings the pty refuses are refused."""

    def _update_dtr_state(self):
        pass

    def _update_rts_state(self):
        pass

    @property
    def cts(self):
        return False

    @property
    def dsr(self):
        return False

    @property
    def ri(self):
        return False

    @property
    def cd(self):
        return False

    def _reconfigure_port(self, force_update=False):
        # A pty carries 8-bit bytes without parity: Linux clears PARENB, and then refuses a
        # repeated request for it, and CS5 to CS7 and mark or space parity leave it refusing
        # every later change. So the pty itself is never asked for parity; the parity asked
        # stands in the port's settings (and in the server's answer), as the receiver
        # simulator takes the PC's parity to be its own over a pty. Other data sizes, and mark
        # and space, are refused.
        if self._bytesize != serial.EIGHTBITS:
            raise ValueError("a pseudo-terminal carries 8 data bits only")
        if self._parity in (serial.PARITY_MARK, serial.PARITY_SPACE):
            raise ValueError("a pseudo-terminal takes no mark or space parity")
        asked = self._parity
        self._parity = serial.PARITY_NONE
        try:
            super()._reconfigure_port(force_update)
        except termios.error as e:
            raise ValueError("the pseudo-terminal refused these settings: {}".format(e))
        finally:
            self._parity = asked


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: pyserial_rfc2217_server.py EXAMPLE DEVICE\n")
        return 2
    example = load_example(sys.argv[1])
    port = PtySerial()
    port.port = sys.argv[2]
    port.timeout = 3  # the reader thread's read; it ends a session only once this has run out
    port.open()
    settings = port.get_settings()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("listening {}".format(listener.getsockname()[1]), flush=True)
    while True:
        client, _ = listener.accept()
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        session = example.Redirector(port, client)
        try:
            session.shortcircuit()
        finally:
            session.stop()
            client.close()
            # What a client set does not outlast its session.
            port.apply_settings(settings)
        print("session ended", flush=True)


if __name__ == "__main__":
    sys.exit(main())

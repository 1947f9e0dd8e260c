#!/usr/bin/python3
"""A session bus that takes connections and never answers them.

    mute_bus.py SOCKET

Listens on the Unix socket SOCKET, writes one line "connection" to standard
output for each connection it takes, and never reads or writes on any, so
that a client waits for the authentication for good.
"""
import os
import socket
import sys


def main():
    path = sys.argv[1]
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    os.chmod(path, 0o777)
    listener.listen(16)
    taken = []  # kept open: a closed one would end the client's wait
    while True:
        connection, _ = listener.accept()
        taken.append(connection)
        print("connection", flush=True)


if __name__ == "__main__":
    sys.exit(main())

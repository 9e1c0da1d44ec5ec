#!/usr/bin/env python3
"""A hostile till for the memory benchmark: every connection on each of its loopback ports gets
one huge folder listing.

    listing_till.py --tills N --size-mb S [--entities] PORTFILE

Listens on N free loopback ports (written to PORTFILE, one HOST:PORT a line, once all listen) and
answers each command line on every connection: GETCURDIR with a folder name, GETDIRLIST with one
listing line of about S MB, anything else with an OK. With --entities the listing declares one text
entity and names it in every file name, so that the names expand to about 93 % of what the reader
allows references to add (4 times the document plus 1 MiB): the costliest listing a till can send
without being refused. The listing is built once and sent to every client; runs until killed.
"""

import argparse
import os
import socket
import threading

MARKER = b"\x01EC"


def unscramble(data):
    out = bytearray()
    for position, byte in enumerate(data):
        p = position % 16
        k = p if p <= 8 else 16 - p
        if 32 <= byte <= 126:
            byte -= 3 * k + 10
            if byte < 32:
                byte += 95
        out.append(byte)
    return bytes(out)


def build_listing(size, entities):
    row_count_guess = size // 36
    if entities:
        # Expansions: 93 % of 4 * size + 1 MiB, spread over the rows.
        value_length = min(499, int(0.93 * (4 * size + (1 << 20)) / row_count_guess))
        head = b'<!DOCTYPE DIRLIST [<!ENTITY e "' + b"n" * value_length + b'">]><DIRLIST>'
        row = b"<FILE><NAME>&e;%07d</NAME></FILE>"
    else:
        head = b"<DIRLIST>"
        row = b"<FILE><NAME>file-%07d.csv</NAME></FILE>"
    parts = [head]
    total = len(head)
    number = 0
    while total < size:
        piece = row % number
        parts.append(piece)
        total += len(piece)
        number += 1
    parts.append(b"</DIRLIST>\r\n")
    return b"".join(parts)


def serve(connection, listing):
    with connection:
        buffered = b""
        while True:
            data = connection.recv(65536)
            if not data:
                return
            buffered += data
            while b"\r\n" in buffered:
                line, buffered = buffered.split(b"\r\n", 1)
                if line.startswith(MARKER):
                    line = unscramble(line[len(MARKER):])
                try:
                    if b"<GETDIRLIST" in line:
                        connection.sendall(listing)
                    elif b"<GETCURDIR" in line:
                        connection.sendall(b"<CURDIR>C:\\TILL</CURDIR>\r\n")
                    else:
                        connection.sendall(b"<RESPONSE>OK</RESPONSE>\r\n")
                except OSError:
                    return


def listen(listener, listing):
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=serve, args=(connection, listing), daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tills", type=int, default=16)
    parser.add_argument("--size-mb", type=float, default=30)
    parser.add_argument("--entities", action="store_true")
    parser.add_argument("portfile")
    arguments = parser.parse_args()
    listing = build_listing(int(arguments.size_mb * 1_000_000), arguments.entities)
    listeners = []
    for _ in range(arguments.tills):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(64)
        listeners.append(listener)
    with open(arguments.portfile + ".part", "w") as ports:
        for listener in listeners:
            ports.write("127.0.0.1:%d\n" % listener.getsockname()[1])

    os.rename(arguments.portfile + ".part", arguments.portfile)
    threads = [threading.Thread(target=listen, args=(listener, listing), daemon=True) for listener in listeners]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


if __name__ == "__main__":
    main()

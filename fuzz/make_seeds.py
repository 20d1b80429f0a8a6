#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Each seed is a small valid exchange (or file) that takes the target down one of its main paths;
the fuzzer mutates from there. Run it again after changing a seed; it rewrites only seed-* files,
so the regression files of findings stay."""
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
ENQ, ACK, SOH, STX, EOT, CAN, CTRLZ, XON, XOFF = 5, 6, 1, 2, 4, 0x18, 0x1A, 0x11, 0x13
PAUSE = 0xFE  # device pause escape: 0xFE n waits n * 50 ms; 0xFE 0xFE is one 0xFE byte


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def block(number, payload, size=128):
    payload = payload + bytes(size - len(payload)) if len(payload) < size else payload[:size]
    start = SOH if size == 128 else STX
    return bytes([start, number & 0xFF, 0xFF - (number & 0xFF)]) + payload + struct.pack(">H", crc16(payload))


def escaped(data):
    return data.replace(bytes([PAUSE]), bytes([PAUSE, PAUSE]))


def pause(n):
    return bytes([PAUSE, n])


def request(letter, argument=None):
    out = bytes([ENQ]) + letter.encode()
    if argument is not None:
        out += argument.encode() + b"\r"
    return out


def ymodem_batch(files):
    out = b""
    for name, data, time in files:
        header = name.encode() + b"\0" + str(len(data)).encode() + b" " + oct(time)[2:].encode()
        out += escaped(block(0, header)) + pause(2)
        number = 1
        for i in range(0, max(len(data), 1), 1024):
            chunk = data[i:i + 1024]
            size = 1024 if len(chunk) > 128 else 128
            out += escaped(block(number, chunk + bytes([CTRLZ]) * (size - len(chunk)), size))
            number += 1
        out += bytes([EOT]) + pause(1) + bytes([EOT]) + pause(2)
    out += escaped(block(0, b""))
    return out


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def command_loop():
    opts = bytes([0x01])  # verbose
    write("command_loop_fuzz", "directories", opts + request("H", "SUB") + request("M", "NEW") +
          request("H", "..") + request("X", "NEW") + request("H", "\\SUB\\DEEP") + request("H", ""))
    write("command_loop_fuzz", "delete", opts + request("K", "*.BAK") + request("K", "NONE.TXT"))
    write("command_loop_fuzz", "listing", opts + request("D", "") + request("D", "SUB\\*.TXT") +
          bytes([XOFF]) + pause(10) + bytes([XON]))
    write("command_loop_fuzz", "send-file", opts + request("L", "NOTES.TXT") + pause(20) +
          request("L", "MISSING.TXT") + request("L", "SECRET.TXT"))
    write("command_loop_fuzz", "store", opts + request("S", "A.TXT") + b"replaced text\r\n" +
          bytes([CTRLZ]) + request("T", "NEW.TXT") + b"line\r\n" + pause(60))
    write("command_loop_fuzz", "ymodem-send", opts + request("Y") + b"S*.TXT\r" + b"C" + pause(4) +
          bytes([ACK]) + b"C" + bytes([ACK]) * 4 + pause(4) + b"C" + bytes([ACK]))
    write("command_loop_fuzz", "ymodem-receive", bytes([0]) + request("Y") + b"R" + pause(4) +
          ymodem_batch([("NEW.TXT", b"hello world\n", 0o14000000000)]) + request("Y") + b"E")
    write("command_loop_fuzz", "misc", bytes([0x0A]) + request("C") + request("V") + request("F") +
          request("Q") + request("y") + b"e")


def ymodem():
    data = bytes(range(256)) * 5
    write("ymodem_fuzz", "one-file", bytes([1]) + ymodem_batch([("A.TXT", b"new text", 0o14000000000)]))
    write("ymodem_fuzz", "two-files", bytes([0]) + ymodem_batch([
        ("BIN.DAT", data, 0o13777777777), ("SUB/IN.TXT", b"", 0)]))
    write("ymodem_fuzz", "cancel", bytes([0]) + escaped(block(0, b"C.TXT\x00100 0")) +
          bytes([CAN, CAN]))
    write("ymodem_fuzz", "checksum", bytes([0]) + escaped(block(0, b"CK.TXT\x005")) + pause(40) +
          bytes([SOH, 1, 0xFE, 0xFE]) + b"abcde" + bytes(123) + bytes([sum(b"abcde") & 0xFF]))


def catalogue():
    text = (b"; example\r\n<english>\r\n1=\"Usage: %s\\n\"\r\n10='Receiving %s'\r\n"
            b"<deutsch>\r\n1=\"Aufruf\"\r\n2=\"%-5s%ld\"\r\n<default=deutsch>\r\n")
    # The first byte picks catalogue (even) or format (odd); then the provider's fields.
    write("catalogue_fuzz", "catalogue", bytes([0]) + text + b"deutsch\x10")
    write("catalogue_fuzz", "format", bytes([1]) + b"%-8s|%5ld|%c|%x%%\x20" + b"name" + bytes([3, 2]))


def dos_path():
    write("dos_path_fuzz", "paths", b"SUB\\..\\..\\OUTDIR\\SECRET.TXT\x01C:\\SUB\\DEEP\\*.TXT" +
          b"\x00Long File Name.text\x00LONGFI~1.TEX\x00")
    write("dos_path_fuzz", "calls", b"\\..\\OUTDIR\x00A.TXT\x00" + bytes([1, 2, 3, 4, 5, 6, 7, 8]) +
          b"OUTDIR\\X\x00LONGFO~1\x00*.*\x00SECRET.TXT\x00")


def listing():
    write("listing_fuzz", "dir", b" Volume in drive C has no label\r\n Directory of C:\\\r\n\r\n"
          b".            <DIR>     12-23-26  10:00a\r\n..           <DIR>     12-23-26  10:00a\r\n"
          b"NOTES    TXT        26 12-23-26  10:00a\r\nREADME              4 12-23-26  10:00a\r\n"
          b"LONGFI~1 TEX         4 12-23-26  10:00a\r\n        3 file(s)         34 bytes\r\n")


if __name__ == "__main__":
    command_loop()
    ymodem()
    catalogue()
    dos_path()
    listing()

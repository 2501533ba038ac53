#!/usr/bin/env python3
"""Writes the sample images in data/: one program for the CPU32 sample board in the
three formats the programmer reads (S-records, Intel HEX, ELF), and the same layout
for the PowerPC boards (ppc_app.*: ELF machine PowerPC, big-endian; ppc_app_ff800000.*
at the MPC8540 board's flash). Each image has two
runs of data with a gap; the S-record image crosses the boundary of sectors 1 and 2.
Run from the repository root: python3 tests/app/e2e_program_make_images.py"""
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data")


def payload(seed, length):
    out = bytearray()
    x = seed
    for _ in range(length):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((x >> 16) & 0xFF)
    return bytes(out)


def srec(runs):
    lines = [record_s("0", 0, b"sample_app", 2)]
    for address, data in runs:
        for i in range(0, len(data), 32):
            lines.append(record_s("3", address + i, data[i:i + 32], 4))
    lines.append(record_s("7", 0x400, b"", 4))
    return "\n".join(lines) + "\n"


def record_s(kind, address, data, address_bytes):
    body = bytes([address_bytes + len(data) + 1]) + address.to_bytes(address_bytes, "big") + data
    checksum = (~sum(body)) & 0xFF
    return "S" + kind + body.hex().upper() + "%02X" % checksum


def record_h(kind, address, data):
    body = bytes([len(data)]) + (address & 0xFFFF).to_bytes(2, "big") + bytes([kind]) + data
    checksum = (-sum(body)) & 0xFF
    return ":" + body.hex().upper() + "%02X" % checksum


def ihex(runs):
    lines = [record_h(4, 0, b"\x00\x00")]
    upper = 0
    for address, data in runs:
        for i in range(0, len(data), 16):
            if (address + i) >> 16 != upper:
                upper = (address + i) >> 16
                lines.append(record_h(4, 0, upper.to_bytes(2, "big")))
            lines.append(record_h(0, address + i, data[i:i + 16]))
    lines.append(record_h(1, 0, b""))
    return "\r\n".join(lines) + "\r\n"


def elf(runs, machine=4):
    # ELF32, big-endian, 68000 family (4) or PowerPC (20), one loadable segment per run.
    ehsize, phentsize = 52, 32
    phoff = ehsize
    data_off = phoff + phentsize * len(runs)
    headers, blobs, offset = b"", b"", data_off
    for address, data in runs:
        headers += struct.pack(">IIIIIIII", 1, offset, address, address, len(data), len(data), 5, 2)
        blobs += data
        offset += len(data)
    ident = b"\x7fELF" + bytes([1, 2, 1]) + bytes(9)
    header = ident + struct.pack(">HHIIIIIHHHHHH", 2, machine, 1, runs[0][0], phoff, 0, 0, ehsize, phentsize,
                                 len(runs), 40, 0, 0)
    return header + headers + blobs


def main():
    s19_runs = [(0x3C00, payload(1, 0xE00)), (0x5000, payload(2, 0x64))]
    hex_runs = [(0x8000, payload(3, 0x800)), (0x8C00, payload(4, 0x12C))]
    elf_runs = [(0x10000, payload(5, 0x800)), (0x10900, payload(6, 0x1F4))]
    with open(os.path.join(ROOT, "sample_app.s19"), "w", newline="\n") as f:
        f.write(srec(s19_runs))
    with open(os.path.join(ROOT, "sample_app.hex"), "w", newline="") as f:
        f.write(ihex(hex_runs))
    with open(os.path.join(ROOT, "sample_app.elf"), "wb") as f:
        f.write(elf(elf_runs))
    # PowerPC: the same runs (other data), at 0 and at the MPC8540 board's flash.
    for name, base in (("ppc_app", 0), ("ppc_app_ff800000", 0xFF800000)):
        s_runs = [(base + 0x3C00, payload(11, 0xE00)), (base + 0x5000, payload(12, 0x64))]
        h_runs = [(base + 0x8000, payload(13, 0x800)), (base + 0x8C00, payload(14, 0x12C))]
        e_runs = [(base + 0x10000, payload(15, 0x800)), (base + 0x10900, payload(16, 0x1F4))]
        with open(os.path.join(ROOT, name + ".s19"), "w", newline="\n") as f:
            f.write(srec(s_runs))
        with open(os.path.join(ROOT, name + ".hex"), "w", newline="") as f:
            f.write(ihex(h_runs))
        with open(os.path.join(ROOT, name + ".elf"), "wb") as f:
            f.write(elf(e_runs, 20))


if __name__ == "__main__":
    main()

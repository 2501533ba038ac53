#!/usr/bin/env python3
"""Writes the sample images for the SC520, MIPS32, PIC32 and MIPS64 boards in data/
(board_*.ini): each image has two runs of data with a gap, the first run crossing a
sector boundary. S-records and Intel HEX for the 32-bit boards, ELF for every board
(little-endian MIPS for the MIPS32 and PIC32 images, little-endian x86 for the SC520,
ELF64 big-endian MIPS for the MIPS64 board, whose flash lies above 4 GB).
Run from the repository root: python3 tests/app/e2e_families_make_images.py"""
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


def record_s(kind, address, data, address_bytes):
    body = bytes([address_bytes + len(data) + 1]) + address.to_bytes(address_bytes, "big") + data
    return "S" + kind + body.hex().upper() + "%02X" % ((~sum(body)) & 0xFF)


def srec(title, runs):
    lines = [record_s("0", 0, title.encode(), 2)]
    for address, data in runs:
        for i in range(0, len(data), 32):
            lines.append(record_s("3", address + i, data[i:i + 32], 4))
    lines.append(record_s("7", runs[0][0], b"", 4))
    return "\n".join(lines) + "\n"


def record_h(kind, address, data):
    body = bytes([len(data)]) + (address & 0xFFFF).to_bytes(2, "big") + bytes([kind]) + data
    return ":" + body.hex().upper() + "%02X" % ((-sum(body)) & 0xFF)


def ihex(runs):
    lines, upper = [], None
    for address, data in runs:
        for i in range(0, len(data), 16):
            a = address + i
            chunk = data[i:i + 16]
            # A record never crosses a 64 KB boundary here (runs start 16-aligned).
            if a >> 16 != upper:
                upper = a >> 16
                lines.append(record_h(4, 0, upper.to_bytes(2, "big")))
            lines.append(record_h(0, a, chunk))
    lines.append(record_h(1, 0, b""))
    return "\r\n".join(lines) + "\r\n"


def elf32(runs, machine, big):
    e = ">" if big else "<"
    ehsize, phentsize = 52, 32
    offset = ehsize + phentsize * len(runs)
    headers, blobs = b"", b""
    for address, data in runs:
        headers += struct.pack(e + "IIIIIIII", 1, offset, address, address, len(data), len(data), 5, 4)
        blobs += data
        offset += len(data)
    ident = b"\x7fELF" + bytes([1, 2 if big else 1, 1]) + bytes(9)
    header = ident + struct.pack(e + "HHIIIIIHHHHHH", 2, machine, 1, runs[0][0], ehsize, 0, 0, ehsize,
                                 phentsize, len(runs), 40, 0, 0)
    return header + headers + blobs


def elf64(runs, machine, big):
    e = ">" if big else "<"
    ehsize, phentsize = 64, 56
    offset = ehsize + phentsize * len(runs)
    headers, blobs = b"", b""
    for address, data in runs:
        headers += struct.pack(e + "IIQQQQQQ", 1, 5, offset, address, address, len(data), len(data), 8)
        blobs += data
        offset += len(data)
    ident = b"\x7fELF" + bytes([2, 2 if big else 1, 1]) + bytes(9)
    header = ident + struct.pack(e + "HHIQQQIHHHHHH", 2, machine, 1, runs[0][0], ehsize, 0, 0, ehsize,
                                 phentsize, len(runs), 64, 0, 0)
    return header + headers + blobs


EM_386, EM_MIPS = 3, 8


def write(name, text_or_bytes):
    mode = "wb" if isinstance(text_or_bytes, bytes) else "w"
    with open(os.path.join(ROOT, name), mode, **({} if mode == "wb" else {"newline": ""})) as f:
        f.write(text_or_bytes)


def boot_block_runs(base, seed):
    # Am29LV160DB: 16 KB, 8 KB, 8 KB, 32 KB, then 64 KB sectors.
    return ([(base + 0x3C00, payload(seed, 0xE00)), (base + 0x5000, payload(seed + 1, 0x64))],
            [(base + 0x8000, payload(seed + 2, 0x800)), (base + 0x10400, payload(seed + 3, 0x12C))],
            [(base + 0x10000, payload(seed + 4, 0x800)), (base + 0x10900, payload(seed + 5, 0x1F4))])


def main():
    for name, base, seed, machine in (("mips32_app", 0xBFC00000, 11, EM_MIPS), ("sc520_app", 0xFFC00000, 21, EM_386)):
        s19, hx, el = boot_block_runs(base, seed)
        write(name + ".s19", srec(name, s19).replace("\n", "\r\n"))
        write(name + ".hex", ihex(hx))
        write(name + ".elf", elf32(el, machine, big=False))
    # PIC32 program flash: 4 KB pages.
    base = 0xBD000000
    write("pic32_app.s19", srec("pic32_app", [(base + 0x0E00, payload(31, 0x300)),
                                              (base + 0x1800, payload(32, 0x66))]).replace("\n", "\r\n"))
    write("pic32_app.hex", ihex([(base + 0x2000, payload(33, 0x800)), (base + 0x3400, payload(34, 0x12C))]))
    write("pic32_app.elf", elf32([(base + 0x4000, payload(35, 0x800)), (base + 0x4900, payload(36, 0x1F4))],
                                 EM_MIPS, big=False))
    # MIPS64: flash at $0000000180000000, 64-bit addresses only ELF64 can carry.
    s19, _, el = boot_block_runs(0x0000000180000000, 41)
    write("mips64_app.elf", elf64(s19, EM_MIPS, big=True))


if __name__ == "__main__":
    main()

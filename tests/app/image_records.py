"""The record formats the sample-image scripts write: S-records, Intel HEX, ELF32 and
ELF64 with one loadable segment per run, and the pseudo-random payload of a run.
A run is (address, bytes)."""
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


def srec(title, runs, entry=None):
    """S0 with the title, S3 records of 32 bytes, S7 at `entry` (the first run when None)."""
    lines = [record_s("0", 0, title.encode(), 2)]
    for address, data in runs:
        for i in range(0, len(data), 32):
            lines.append(record_s("3", address + i, data[i:i + 32], 4))
    lines.append(record_s("7", runs[0][0] if entry is None else entry, b"", 4))
    return "\n".join(lines) + "\n"


def record_h(kind, address, data):
    body = bytes([len(data)]) + (address & 0xFFFF).to_bytes(2, "big") + bytes([kind]) + data
    return ":" + body.hex().upper() + "%02X" % ((-sum(body)) & 0xFF)


def ihex(runs, lead_with_zero=False):
    """Data records of 16 bytes, an extended linear address record where the upper 16
    bits change (`lead_with_zero`: one for 0 first, whatever the runs' addresses)."""
    lines, upper = [], None
    if lead_with_zero:
        lines, upper = [record_h(4, 0, b"\x00\x00")], 0
    for address, data in runs:
        for i in range(0, len(data), 16):
            a = address + i
            # A record never crosses a 64 KB boundary here (runs start 16-aligned).
            if a >> 16 != upper:
                upper = a >> 16
                lines.append(record_h(4, 0, upper.to_bytes(2, "big")))
            lines.append(record_h(0, a, data[i:i + 16]))
    lines.append(record_h(1, 0, b""))
    return "\r\n".join(lines) + "\r\n"


def elf32(runs, machine, big, align=4):
    e = ">" if big else "<"
    ehsize, phentsize = 52, 32
    offset = ehsize + phentsize * len(runs)
    headers, blobs = b"", b""
    for address, data in runs:
        headers += struct.pack(e + "IIIIIIII", 1, offset, address, address, len(data), len(data), 5, align)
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


def write(name, text_or_bytes):
    """Writes data/<name>: text as given (no newline translation), or bytes."""
    mode = "wb" if isinstance(text_or_bytes, bytes) else "w"
    with open(os.path.join(ROOT, name), mode, **({} if mode == "wb" else {"newline": ""})) as f:
        f.write(text_or_bytes)

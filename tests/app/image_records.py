"""The record formats the sample-image scripts write: S-records, Intel HEX, ELF32 and
ELF64 with one loadable segment and one section per run, and the pseudo-random payload of a run.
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


def _elf(runs, machine, big, wide, align):
    """An executable as a linker writes it: the file header, one loadable segment per
    run (file offset congruent to the address modulo the alignment), the section
    headers (.text for the first run, .rodata, .rodata.1, ... for the others, a symbol
    table naming the entry `_start`, .strtab and .shstrtab) at the end of the file."""
    e = ">" if big else "<"
    ehsize, phentsize, shentsize = (64, 56, 64) if wide else (52, 32, 40)
    word = 8 if wide else 4
    entry = runs[0][0]

    def pad(blob, to):
        return blob + bytes((-len(blob)) % to)

    body = bytearray(bytes(ehsize + phentsize * len(runs)))
    program_headers, placed = b"", []
    for n, (address, data) in enumerate(runs):
        while len(body) % align != address % align:
            body.append(0)
        offset = len(body)
        body += data
        flags = 5 if n == 0 else 4  # .text: read and execute; .rodata: read
        if wide:
            program_headers += struct.pack(e + "IIQQQQQQ", 1, flags, offset, address, address, len(data), len(data),
                                           align)
        else:
            program_headers += struct.pack(e + "IIIIIIII", 1, offset, address, address, len(data), len(data), flags,
                                           align)
        placed.append((offset, address, len(data)))
    body[ehsize:ehsize + len(program_headers)] = program_headers

    names = [".text"] + [".rodata" if n == 1 else ".rodata.%d" % (n - 1) for n in range(1, len(runs))]
    names += [".symtab", ".strtab", ".shstrtab"]
    shstrtab, name_at = b"\0", {}
    for name in names:
        name_at[name] = len(shstrtab)
        shstrtab += name.encode() + b"\0"
    strtab = b"\0_start\0"
    # The symbol table: the null symbol, then _start (global function in .text).
    if wide:
        symtab = bytes(24) + struct.pack(e + "IBBHQQ", 1, 0x12, 0, 1, entry, 0)
    else:
        symtab = bytes(16) + struct.pack(e + "IIIBBH", 1, entry, 0, 0x12, 0, 1)
    body = pad(bytes(body), word)
    symtab_at = len(body)
    body += symtab
    strtab_at = len(body)
    body += strtab
    shstrtab_at = len(body)
    body += shstrtab
    body = pad(body, word)
    shoff = len(body)

    def section(name, kind, flags, address, offset, size, link=0, info=0, addralign=1, entsize=0):
        if wide:
            return struct.pack(e + "IIQQQQIIQQ", name, kind, flags, address, offset, size, link, info, addralign,
                               entsize)
        return struct.pack(e + "IIIIIIIIII", name, kind, flags, address, offset, size, link, info, addralign, entsize)

    SHF_ALLOC, SHF_EXECINSTR = 2, 4
    headers = bytes(shentsize)
    for n, (offset, address, size) in enumerate(placed):
        flags = SHF_ALLOC | (SHF_EXECINSTR if n == 0 else 0)
        headers += section(name_at[names[n]], 1, flags, address, offset, size, addralign=align)
    strtab_index = len(runs) + 2
    headers += section(name_at[".symtab"], 2, 0, 0, symtab_at, len(symtab), link=strtab_index, info=1,
                       addralign=word, entsize=24 if wide else 16)
    headers += section(name_at[".strtab"], 3, 0, 0, strtab_at, len(strtab))
    headers += section(name_at[".shstrtab"], 3, 0, 0, shstrtab_at, len(shstrtab))
    shnum = len(runs) + 4
    ident = b"\x7fELF" + bytes([2 if wide else 1, 2 if big else 1, 1]) + bytes(9)
    if wide:
        header = ident + struct.pack(e + "HHIQQQIHHHHHH", 2, machine, 1, entry, ehsize, shoff, 0, ehsize,
                                     phentsize, len(runs), shentsize, shnum, shnum - 1)
    else:
        header = ident + struct.pack(e + "HHIIIIIHHHHHH", 2, machine, 1, entry, ehsize, shoff, 0, ehsize,
                                     phentsize, len(runs), shentsize, shnum, shnum - 1)
    return header + body[ehsize:] + headers


def elf32(runs, machine, big, align=4):
    return _elf(runs, machine, big, False, align)


def elf64(runs, machine, big, align=8):
    return _elf(runs, machine, big, True, align)


def write(name, text_or_bytes):
    """Writes data/<name>: text as given (no newline translation), or bytes."""
    mode = "wb" if isinstance(text_or_bytes, bytes) else "w"
    with open(os.path.join(ROOT, name), mode, **({} if mode == "wb" else {"newline": ""})) as f:
        f.write(text_or_bytes)

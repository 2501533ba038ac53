#!/usr/bin/env python3
"""Writes the sample images in data/: one program for the CPU32 sample board in the
three formats the programmer reads (S-records, Intel HEX, ELF), and the same layout
for the PowerPC boards (ppc_app.*: ELF machine PowerPC, big-endian; ppc_app_ff800000.*
at the MPC8540 board's flash). Each image has two
runs of data with a gap; the S-record image crosses the boundary of sectors 1 and 2.
Run from the repository root: python3 tests/app/e2e_program_make_images.py"""
from image_records import elf32, ihex, payload, srec, write

EM_68K, EM_PPC = 4, 20


def main():
    # The CPU32 sample: S-records start at $400, ELF segments aligned to 2.
    s19_runs = [(0x3C00, payload(1, 0xE00)), (0x5000, payload(2, 0x64))]
    hex_runs = [(0x8000, payload(3, 0x800)), (0x8C00, payload(4, 0x12C))]
    elf_runs = [(0x10000, payload(5, 0x800)), (0x10900, payload(6, 0x1F4))]
    write("sample_app.s19", srec("sample_app", s19_runs, entry=0x400))
    write("sample_app.hex", ihex(hex_runs, lead_with_zero=True))
    write("sample_app.elf", elf32(elf_runs, EM_68K, big=True, align=2))
    # PowerPC: the same runs (other data), at 0 and at the MPC8540 board's flash.
    for name, base in (("ppc_app", 0), ("ppc_app_ff800000", 0xFF800000)):
        s_runs = [(base + 0x3C00, payload(11, 0xE00)), (base + 0x5000, payload(12, 0x64))]
        h_runs = [(base + 0x8000, payload(13, 0x800)), (base + 0x8C00, payload(14, 0x12C))]
        e_runs = [(base + 0x10000, payload(15, 0x800)), (base + 0x10900, payload(16, 0x1F4))]
        write(name + ".s19", srec("sample_app", s_runs, entry=0x400))
        write(name + ".hex", ihex(h_runs, lead_with_zero=True))
        write(name + ".elf", elf32(e_runs, EM_PPC, big=True, align=2))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the sample images in data/: one program for the CPU32 sample board in the
three formats the programmer reads (S-records, Intel HEX, ELF with section headers),
and the same layout for the PowerPC boards (ppc_app.*: ELF machine PowerPC, big-endian;
ppc_app_ff800000.* at the MPC8540 board's flash). Each program has two runs of data
with a gap, the first crossing the boundary of sectors 1 and 2; its three files hold
the same bytes at the same addresses.
Run from the repository root: python3 tests/app/e2e_program_make_images.py"""
from image_records import elf32, ihex, payload, srec, write

EM_68K, EM_PPC = 4, 20


def main():
    # The CPU32 sample: two runs with a gap, the first crossing the boundary of
    # sectors 1 and 2; the same bytes at the same addresses in every format.
    runs = [(0x3C00, payload(1, 0xE00)), (0x5000, payload(2, 0x64))]
    write("sample_app.s19", srec("sample_app", runs))
    write("sample_app.hex", ihex(runs, lead_with_zero=True))
    write("sample_app.elf", elf32(runs, EM_68K, big=True, align=2))
    # PowerPC: the same layout (other data), at 0 and at the MPC8540 board's flash.
    for name, base in (("ppc_app", 0), ("ppc_app_ff800000", 0xFF800000)):
        runs = [(base + 0x3C00, payload(11, 0xE00)), (base + 0x5000, payload(12, 0x64))]
        write(name + ".s19", srec(name, runs))
        write(name + ".hex", ihex(runs, lead_with_zero=True))
        write(name + ".elf", elf32(runs, EM_PPC, big=True, align=2))


if __name__ == "__main__":
    main()

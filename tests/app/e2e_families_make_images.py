#!/usr/bin/env python3
"""Writes the sample images for the SC520, MIPS32, PIC32 and MIPS64 boards in data/
(board_*.ini): each program has two runs of data with a gap, the first run crossing a
sector boundary, and its S-record, Intel HEX and ELF files hold the same bytes at the
same addresses. S-records and Intel HEX for the 32-bit boards, ELF for every board
(little-endian MIPS for the MIPS32 and PIC32 images, little-endian x86 for the SC520,
ELF64 big-endian MIPS for the MIPS64 board, whose flash lies above 4 GB).
Run from the repository root: python3 tests/app/e2e_families_make_images.py"""
from image_records import elf32, elf64, ihex, payload, srec, write

EM_386, EM_MIPS = 3, 8


def boot_block_runs(base, seed):
    # Am29LV160DB: 16 KB, 8 KB, 8 KB, 32 KB, then 64 KB sectors.
    return [(base + 0x3C00, payload(seed, 0xE00)), (base + 0x5000, payload(seed + 1, 0x64))]


def all_formats(name, runs, machine):
    write(name + ".s19", srec(name, runs).replace("\n", "\r\n"))
    write(name + ".hex", ihex(runs))
    write(name + ".elf", elf32(runs, machine, big=False))


def main():
    for name, base, seed, machine in (("mips32_app", 0xBFC00000, 11, EM_MIPS), ("sc520_app", 0xFFC00000, 21, EM_386)):
        all_formats(name, boot_block_runs(base, seed), machine)
    # PIC32 program flash: 4 KB pages.
    base = 0xBD000000
    all_formats("pic32_app", [(base + 0x0E00, payload(31, 0x300)), (base + 0x1800, payload(32, 0x66))], EM_MIPS)
    # MIPS64: flash at $0000000180000000, 64-bit addresses only ELF64 can carry.
    write("mips64_app.elf", elf64(boot_block_runs(0x0000000180000000, 41), EM_MIPS, big=True))


if __name__ == "__main__":
    main()

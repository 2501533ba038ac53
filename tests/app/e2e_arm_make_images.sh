#!/bin/sh
# Builds the ARM end-to-end test images in data/ from arm_images/*.S with the ARM
# toolchain (arm-none-eabi-gcc, objcopy). The images are committed; the tests never
# need the toolchain. Run from anywhere: sh tests/app/e2e_arm_make_images.sh
set -e
here=$(cd "$(dirname "$0")" && pwd)
src="$here/arm_images"
data="$here/../../data"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"  # the S-record headers name the file alone
cc=arm-none-eabi-gcc
oc=arm-none-eabi-objcopy
flags="-nostdlib -nostartfiles -Wl,--build-id=none -T $src/app.ld"

# ARM7/ARM9, little-endian, at 0: ELF, Intel HEX and S-records.
$cc -marm -mcpu=arm7tdmi $flags -o arm_app.elf "$src/app.S"
$oc --strip-all arm_app.elf "$data/arm_app.elf"
$oc -O ihex arm_app.elf arm_app.hex
$oc -O srec arm_app.elf arm_app.s19
# The same program at $00100000 (the SAM7 flash).
$oc -O srec --change-addresses 0x100000 arm_app.elf arm_app_100000.s19
# ARM9, big-endian, at 0.
$cc -marm -mcpu=arm920t -mbig-endian $flags -o arm9_be.elf "$src/app.S"
$oc -O srec arm9_be.elf arm9_app_be.s19
# Cortex-M3, at 0.
$cc -mthumb -mcpu=cortex-m3 $flags -o cm3.elf "$src/cm3.S"
$oc --strip-all cm3.elf "$data/cm3_app.elf"
$oc -O ihex cm3.elf cm3_app.hex
$oc -O srec cm3.elf cm3_app.s19
cp arm_app.hex arm_app.s19 arm_app_100000.s19 arm9_app_be.s19 cm3_app.hex cm3_app.s19 "$data/"
chmod 644 "$data"/arm_app.* "$data"/arm_app_100000.s19 "$data"/arm9_app_be.s19 "$data"/cm3_app.*

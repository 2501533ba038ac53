#!/usr/bin/env bash
# Installs the packages the build, the tests and the sample run need (Debian 12).
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  build-essential cmake ninja-build git \
  qt6-base-dev libgl1-mesa-dev libxkbcommon-dev \
  libgtest-dev libgmock-dev googletest libbenchmark-dev \
  xvfb xauth

#!/usr/bin/env bash
# Installs the packages the build, the tests and the sample run need (Debian 12);
# the list is scripts/packages.txt.
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends $(grep -v '^#' "$(dirname "$0")/packages.txt")

#!/usr/bin/env bash
# Installs the build and test dependencies that are missing (Debian 12). Safe to run repeatedly.
set -euo pipefail

# python3 runs the corpus tests; clang-format checks the formatting in scripts/test.sh.
packages=(cmake g++ make libtinyxml2-dev libargs-dev libgtest-dev nlohmann-json3-dev zlib1g-dev
          python3 clang-format "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null

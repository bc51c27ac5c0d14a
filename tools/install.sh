#!/usr/bin/env bash
# Installs velmora from this checkout, with its vignette built.
#
#   bash tools/install.sh [library]
#
# Without an argument it installs into R's default library; with one (or
# with LIB set, as in `make install LIB=...`) into that library, which is
# created when missing. The package is first built into a tarball, since only
# `R CMD build` knits the vignette: installing the source folder directly
# would leave vignette("velmora") without anything to show. Safe to repeat.
# VELMORA_TARBALL_DIR, when set, keeps a copy of the built tarball there, for
# a later check of the same build.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)
lib="${1:-${LIB:-}}"

bash tools/setup.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MAKEFLAGS="${MAKEFLAGS:--j2}"

echo "== building the package and its vignette"
if ! (cd "$work" && R CMD build --no-manual "$src" >build.log 2>&1); then
  cat "$work/build.log"
  echo "velmora: the build failed"
  exit 1
fi
tarball=$(ls "$work"/velmora_*.tar.gz)
if [ -n "${VELMORA_TARBALL_DIR:-}" ]; then
  mkdir -p "$VELMORA_TARBALL_DIR"
  cp "$tarball" "$VELMORA_TARBALL_DIR"/
fi

lib_args=()
if [ -n "$lib" ]; then
  mkdir -p "$lib"
  lib_args=(-l "$lib")
fi
echo "== installing $(basename "$tarball")"
if ! R CMD INSTALL --no-multiarch "${lib_args[@]}" "$tarball" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "velmora: the installation failed"
  exit 1
fi
echo "velmora installed${lib:+ into $lib}; see vignette(\"velmora\")."

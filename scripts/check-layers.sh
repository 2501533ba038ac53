#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own.
# Layers, top to bottom: app, operations, target, files, ui, platform
# (target and files may use each other's lower neighbours only as listed).
set -u
root="$(cd "$(dirname "$0")/.." && pwd)"
declare -A allowed=(
  [platform]="platform"
  [ui]="ui platform"
  [files]="files platform"
  [target]="target files platform"
  [operations]="operations target files ui platform"
  [app]="app operations target files ui platform"
)
status=0
for layer in "${!allowed[@]}"; do
  dir="$root/src/$layer"
  [ -d "$dir" ] || continue
  while IFS= read -r line; do
    file="${line%%:*}"
    inc="$(sed -E 's/.*#include "([a-z]+)\/.*/\1/' <<<"$line")"
    case " ${allowed[$layer]} " in
      *" $inc "*) ;;
      *) echo "layer violation: ${file#$root/} includes $inc/ (src/$layer may use: ${allowed[$layer]})"; status=1 ;;
    esac
  done < <(grep -rHn -E '#include "[a-z]+/' "$dir" | sed -E 's/^([^:]*):[0-9]+:/\1:/')
done
exit $status

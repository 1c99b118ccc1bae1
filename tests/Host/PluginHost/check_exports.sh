#!/usr/bin/env bash
# check_exports.sh MODULE PROGRAM
# The module's defined dynamic symbols are Registrator and its version node
# (an absolute symbol, not code); the program needs no module and holds none
# of the plug-in's classes.
set -euo pipefail
module=$1
program=$2
failed=0

exports=$(nm -D --defined-only "$module" | awk '$2 != "A" { print $3 }')
if ! [[ "$exports" =~ ^Registrator@@VEXMOR_HOST_[0-9]+$ ]]; then
  echo "the module exports more or other than Registrator:"; printf '%s\n' "$exports"; failed=1
fi

needed=$(readelf -d "$program" | awk '/NEEDED/ { print $5 }')
if printf '%s\n' "$needed" | grep -qi avunpack; then
  echo "the program links the module:"; printf '%s\n' "$needed"; failed=1
fi

plugin=$(nm -C "$program" | grep -E 'Vexmor::Proc::Codec::|Registrator' || true)
if [ -n "$plugin" ]; then
  echo "the program holds the plug-in's code:"; printf '%s\n' "$plugin" | head -20; failed=1
fi
exit $failed

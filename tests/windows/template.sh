#!/usr/bin/env bash
# The Wine prefix every Windows test copies, made fresh once per ctest run
# (a ctest fixture): template.sh DIR
. "$(dirname "$0")/wine_lib.sh"
make_template "$1" || { echo "FAIL: cannot make a Wine prefix at $1"; exit 1; }
echo "PASS: Wine prefix at $1"

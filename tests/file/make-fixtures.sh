#!/bin/sh
# Generates the file tests' fixtures into $1 with the host tools in $2: a
# Linux folder with Japanese names (UTF-8 on this side) packed with vnapack,
# and the names vnapack must refuse, with its exit status and messages.
set -e
out="$1"
tools="$2"
mkdir -p "$out"
cd "$out"
rm -rf folder packed packed-v2 refused-* stamp
mkdir -p folder/A/日本語 folder/A/カタカナ/ひらがな packed packed-v2
# name  write time (UTC; whole seconds and the last tick of one)
put() {
  printf '%s: %s\n' "$1" "$(printf '%s' "$1" | od -An -tx1 | tr -d ' \n')" > "folder/A/$1"
  touch -d "$2" "folder/A/$1"
}
put 日本語/ア.bin '2021-03-04 05:06:07 UTC'
put 日本語/ソ表.txt '2019-12-31 23:59:59.9999999 UTC'
put ～波.txt '2020-02-29 12:00:00 UTC'
put ｱｲｳ.dat '2001-01-01 00:00:00.5 UTC'
put 髙橋①.bin '2024-07-08 09:10:11 UTC'
put カタカナ/ひらがな/深い.bin '1999-09-09 09:09:09 UTC'
put カタカナ/能力.txt '2010-10-10 10:10:10.0000001 UTC'
put plain.txt '2015-05-05 05:05:05 UTC'
touch -d '2022-02-22 22:22:22 UTC' folder/A/日本語 folder/A/カタカナ/ひらがな
touch -d '2023-03-03 03:03:03.75 UTC' folder/A/カタカナ
"$tools/vnapack" folder/A packed/A.vna
"$tools/vnapack" folder/A packed-v2/A.vna --version 2
# refuse <case> <name>: the folder holds one file of that name besides a plain one.
refuse() {
  mkdir -p "refused-$1"
  echo plain > "refused-$1/plain.txt"
  echo odd > "refused-$1/$2"
  if "$tools/vnapack" "refused-$1" "refused-$1.vna" 2> "refused-$1.err"; then
    status=0
  else
    status=$?
  fi
  echo "$status" > "refused-$1.status"
}
refuse nocp932 "$(printf 'caf\303\251.bin')"
refuse yen "$(printf '\302\245100.txt')"
refuse wavedash "$(printf '\343\200\234.txt')"
refuse backslash 'a\b.txt'
touch stamp

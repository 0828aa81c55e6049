#!/bin/sh
# Host symbolic links for the Windows walk under Wine, which shows them to Windows programs
# as plain directories and files (its CreateSymbolicLinkW makes nothing):
#   DIR/target/x.dll, DIR/link -> target, DIR/target/loop -> .. (a cycle),
#   DIR/filelink.dll -> target/x.dll, DIR/dangling.dll -> nowhere
set -eu
dir="$1"
rm -rf "$dir"
mkdir -p "$dir/target"
printf 'x' > "$dir/target/x.dll"
ln -s target "$dir/link"
ln -s .. "$dir/target/loop"
ln -s target/x.dll "$dir/filelink.dll"
ln -s nowhere.dll "$dir/dangling.dll"

#!/bin/sh
# Writes the small volumes here (fuzz seeds, and the C++ tests' fixtures):
# small.fat, a 64 KiB FAT12 volume that mkfs.fat and mtools wrote (a file
# fragmented around a deleted one, long and non-ASCII names, a subfolder),
# and small.exfat, an exFAT volume that mkfs.exfat formatted and
# tests/python/exfat_fixtures.py filled, cut after its last used cluster
# (the rest of its 2 MiB is free clusters, all zeros).
#   tests/data/fat/make_fixtures.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1
cd "$work"
rm -f "$here/small.fat"
mkfs.fat -C "$here/small.fat" 64 -F 12 -n SMALLVOL -i 3CA3D7DA >/dev/null
img="$here/small.fat"
printf 'hello, FAT\n' > hello.txt
: > empty
python3 -c "import sys; sys.stdout.buffer.write(bytes(range(256)) * 10)" > inner.bin
python3 -c "import sys; sys.stdout.buffer.write(bytes((i * 7 + i // 512) & 255 for i in range(6000)))" > big.bin
python3 -c "import sys; sys.stdout.buffer.write(b'x' * 3000)" > mid.bin
printf 'filler\n' > a.txt
printf 'filler2\n' > b.txt
printf 'long\n' > long.txt
printf 'gruss\n' > gruss.txt
mcopy -i "$img" hello.txt ::HELLO.TXT
mcopy -i "$img" empty ::empty
mmd -i "$img" ::sub
mcopy -i "$img" inner.bin ::sub/inner.bin
mcopy -i "$img" a.txt ::A.TXT
mcopy -i "$img" mid.bin ::MID.BIN
mcopy -i "$img" b.txt ::B.TXT
# MID.BIN's clusters come free between A.TXT's and B.TXT's: the next file
# fills them first and goes on after B.TXT.
mdel -i "$img" ::MID.BIN
mcopy -i "$img" big.bin ::fragmented.bin
mcopy -i "$img" long.txt "::A long file name, with spaces.txt"
mcopy -i "$img" gruss.txt "::Grüße.txt"

python3 "$here/../../python/exfat_fixtures.py" full.exfat
fsck.exfat -n full.exfat >/dev/null
python3 - full.exfat "$here/small.exfat" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
end = len(data.rstrip(b"\0"))
open(sys.argv[2], "wb").write(data[:end + -end % 4096])
PY

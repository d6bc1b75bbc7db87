#!/usr/bin/env bash
# Makes the CD image fixtures with tools nobody on this project wrote:
#   disc.iso         xorriso: ISO 9660 with nested directories, a directory
#                    spanning several sectors and a file of 2,049 bytes;
#                    disc.isoinfo is isoinfo's listing of it.
#   vcd.bin/.cue     vcdimager: raw MODE2/2352 sectors with real headers, XA
#                    subheaders and EDC/ECC, two tracks (the second with a
#                    pregap); vcd2336.bin/.cue the same in 2336-byte sectors;
#                    vcd.cdinfo is cd-info's track list, vcd_track01.iso and
#                    vcd_track02.iso are bchunk's split of the user data.
#   mixed.bin/.cue   vcd.bin followed by an audio track of a sox tone;
#                    mixed.cdinfo is cd-info's track list.
#   licensed.iso     xorriso: disc.iso's tree with a licence text in sector 4.
#   audio.bin/.cue   sox: an audio disc of one track.
# Usage: make_fixtures.sh <output directory>. Steps whose tool is missing are
# left out (the tests that need their files skip).
set -eu
out=$1
mkdir -p "$out"
exec 9>"$out/.lock"
flock 9
[ -e "$out/stamp" ] && exit 0

work=$(mktemp -d "$out/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
have() { command -v "$1" >/dev/null 2>&1; }
export TZ=UTC

# The file tree. Contents are fixed so that every run makes the same files.
mkdir -p root/DATA root/A/B/C/D/E/F
printf 'BOOT = cdrom:\\MAIN.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n' > root/SYSTEM.CNF
seq 1 2000 | head -c 5000 > root/MAIN.EXE
seq 100000 200000 | head -c 2049 > root/DATA/MOVIE.STR
for i in $(seq -w 0 149); do printf 'file %s\n' "$i" > "root/DATA/F$i.DAT"; done
printf 'deep\n' > root/A/B/C/D/E/F/DEEP.TXT

if have xorriso; then
    xorriso -as mkisofs -quiet -o disc.iso -V DISC root 2>/dev/null
    if have isoinfo; then isoinfo -l -i disc.iso > disc.isoinfo; fi
    # The same tree with the licence text of an American disc in sector 4 of
    # the system area.
    head -c 32768 /dev/zero > sysarea
    printf '          Licensed  by          Sony Computer Entertainment Amer  ica ' |
        dd of=sysarea bs=1 seek=$((4 * 2048)) conv=notrunc 2>/dev/null
    xorriso -as mkisofs -quiet -G sysarea -o licensed.iso -V DISC root 2>/dev/null
    rm -f sysarea
fi

if have sox; then
    # An audio disc: one track of two seconds of a 440 Hz tone.
    sox -n -r 44100 -c 2 -b 16 -e signed-integer -L -t raw audio.bin synth 2 sine 440
    printf 'FILE "audio.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n' > audio.cue
fi

if have vcdimager && have mpeg2enc && have mplex; then
    # One second of NTSC VCD video from a plain test picture.
    {
        printf 'YUV4MPEG2 W352 H240 F30000:1001 Ip A10:11 C420jpeg\n'
        for f in $(seq 1 30); do
            printf 'FRAME\n'
            seq "$f" 200000 | head -c 84480
            head -c 42240 /dev/zero | tr '\0' '\200'
        done
    } > clip.y4m
    mpeg2enc -v 0 -f 1 -o clip.m1v < clip.y4m >/dev/null 2>&1
    mplex -f 1 -o clip.mpg clip.m1v >/dev/null 2>&1
    files=(--add-dir=DATA --add-file=root/SYSTEM.CNF,SYSTEM.CNF --add-file=root/MAIN.EXE,MAIN.EXE
           --add-file=root/DATA/MOVIE.STR,DATA/MOVIE.STR)
    vcdimager -q -t vcd2 -T "2020-01-01 00:00:00" "${files[@]}" -c vcd.cue -b vcd.bin clip.mpg >/dev/null 2>&1
    # vcdimager leaves the DST flag of the -T time unset, so a run may write
    # its volume times an hour off: make the 2336-byte image until it holds
    # the same sectors as the 2352-byte one.
    sectors=$(( $(stat -c %s vcd.bin) / 2352 ))
    for try in $(seq 1 20); do
        vcdimager -q -t vcd2 -T "2020-01-01 00:00:00" --sector-2336 "${files[@]}" \
            -c vcd2336.cue -b vcd2336.bin clip.mpg >/dev/null 2>&1
        same=1
        for lba in $(seq 0 $((sectors - 1))); do
            if ! cmp -s -i $((lba * 2352 + 16)):$((lba * 2336)) -n 2336 vcd.bin vcd2336.bin; then
                same=0
                break
            fi
        done
        [ $same = 1 ] && break
    done
    rm -f clip.y4m clip.m1v clip.mpg
    if have cd-info; then
        cd-info --no-device-info --no-cddb --no-header --cue-file vcd.cue > vcd.cdinfo 2>/dev/null || true
    fi
    if have bchunk; then
        bchunk vcd.bin vcd.cue vcd_track >/dev/null 2>&1
    fi
    if have sox; then
        # Four seconds of a 440 Hz tone: 705,600 bytes, 300 sectors of CD audio.
        sox -n -r 44100 -c 2 -b 16 -e signed-integer -L -t raw tone.raw synth 4 sine 440
        cat vcd.bin tone.raw > mixed.bin
        start=$(printf '%02d:%02d:%02d' $((sectors / 4500)) $((sectors / 75 % 60)) $((sectors % 75)))
        { sed 's/vcd\.bin/mixed.bin/' vcd.cue; printf '  TRACK 03 AUDIO\n    INDEX 01 %s\n' "$start"; } > mixed.cue
        if have cd-info; then
            cd-info --no-device-info --no-cddb --no-header --cue-file mixed.cue > mixed.cdinfo 2>/dev/null || true
        fi
    fi
fi

cp -r root "$out/"
mv -f ./*.* "$out/" 2>/dev/null || true
touch "$out/stamp"

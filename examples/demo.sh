#!/usr/bin/env bash
# The whole toolkit on the shipped examples, in a scratch folder inside the build directory:
# a synthesised instrument is encoded into a looping BRR sample and put into a blank ROM image
# as sample 01, the example scores are compiled into the image (and once more into individual
# files), the image is dumped back out, the samples are decoded, and the dump is checked
# against the sample and the compile; last, soundtrack puts a grown song back, into a BPS patch
# and into the image.
set -euo pipefail

build=$(cd "${1:-build/release}" && pwd)
examples=$(cd "$(dirname "$0")" && pwd)
scorewright=$build/scorewright/scorewright
romsifter=$build/romsifter/romsifter
blockthaw=$build/sample_codec/blockthaw
blockpress=$build/sample_codec/blockpress
samplewright=$build/samplewright/samplewright
assets=$build/examples/demo_assets

# The fixed layout's song tables; songs go into the free space after the samples.
instrument_table=0x70E11
drum_table=0x71871
spc_table=0x70D18
song_offsets=(0x80000 0x90000)
# The tone goes into the free space before the songs, and loops from its 6,400th sample on.
tone_offset=0x7A000
tone_loop=6400
scores=("$examples"/village_waltz.mml "$examples"/harbor_night.mml)

work=$build/demo-run
rm -rf "$work"
mkdir -p "$work"/rom/out/spc "$work"/rom/out/sample "$work"/files/out/spc
cd "$work"
echo "Working in $work"

"$assets" tone tone.wav
"$blockpress" -q --loop "$tone_loop" tone.wav tone.brr > press.log
# "Loop point: byte N from the first block (block B)": N is the sample's loop word.
loop_word=$(sed -n 's/^Loop point: byte \([0-9]*\) .*/\1/p' press.log)
echo "  tone.wav ($(stat -c %s tone.wav) bytes) encoded by blockpress into tone.brr" \
    "($(stat -c %s tone.brr) bytes), looping from byte $loop_word"

"$assets" rom rom/game.rom "${#scores[@]}"
"$samplewright" -r rom/game.rom -s 1 -o "$tone_offset" tone.brr --loop "$loop_word" -v \
    > rom/sample-01.log
echo "  rom/game.rom: a blank 1 MiB image with room for ${#scores[@]} songs;" \
    "samplewright put tone.brr into it as sample 01 at $tone_offset"

for i in "${!scores[@]}"; do
    index=$(printf '%02X' "$i")
    (cd rom && "$scorewright" -m "${scores[$i]}" -r game.rom -I "$instrument_table" \
        -d "$drum_table" -S "$spc_table" -o "${song_offsets[$i]}" -i "$i") > "rom/compile-$index.log"
    (cd files && "$scorewright" --individual_file --mml_file "${scores[$i]}" --spc_index "$i") \
        > "files/compile-$index.log"
    echo "  $(basename "${scores[$i]}"): song $index, $(stat -c %s "files/out/spc/$index") bytes," \
        "into the image at ${song_offsets[$i]} and into files/out/spc/$index"
done

(cd rom && "$romsifter" game.rom) > rom/dump.log
song_files=$(ls rom/out/spc | wc -l)
sample_files=$(ls rom/out/sample | wc -l)
decoded=0
for brr in rom/out/sample/??; do
    "$blockthaw" --dsp "$brr" "$brr.wav"
    decoded=$((decoded + 1))
done
echo "  romsifter dumped $song_files song files and $sample_files sample files;" \
    "blockthaw decoded $decoded samples (rom/out/sample/01.wav is the tone)"

# A dumped song is the compiled block followed by the two bytes after it in the image.
for i in "${!scores[@]}"; do
    index=$(printf '%02X' "$i")
    length=$(stat -c %s "files/out/spc/$index")
    [ "$(stat -c %s "rom/out/spc/$index")" -eq $((length + 2)) ]
    cmp -n "$length" "rom/out/spc/$index" "files/out/spc/$index"
    cmp "rom/out/spc/$index.instrument" "files/out/spc/$index.instrument"
    cmp "rom/out/spc/$index.drum" "files/out/spc/$index.drum"
done
# The dumped sample 01 is tone.brr, with the loop word blockpress printed.
cmp rom/out/sample/01 tone.brr
[ "$(od -An -tu2 rom/out/sample/01.loop | tr -d ' ')" -eq "$loop_word" ]
echo "Checked: every dumped song, instrument record and drum set record equals the compiled one;"
echo "  the dumped sample 01 is tone.brr with its loop word."

# The whole way round: decompile the dumped song 00 with scorescribe, change its first c8 into
# d8, compile the score back into the image at the same place, dump again. The new dump must
# differ from the old in exactly that note's byte (0x07 -> 0x23), and decompile to the edit.
scorescribe=$build/scorescribe/scorescribe
(cd rom && "$scorescribe" out/spc/00 -o song00.mml)
sed -E '0,/(^| )c8( |$)/s//\1d8\2/' rom/song00.mml > rom/song00-edited.mml
cp rom/out/spc/00 rom/song00-before
(cd rom && "$scorewright" -m song00-edited.mml -r game.rom -I "$instrument_table" \
    -d "$drum_table" -S "$spc_table" -o "${song_offsets[0]}" -i 0) > rom/compile-edited.log
(cd rom && "$romsifter" game.rom) > rom/dump-edited.log
changed=$(cmp -l rom/song00-before rom/out/spc/00 || true)
[ "$(echo "$changed" | wc -l)" -eq 1 ] && [ "$(echo "$changed" | awk '{print $2, $3}')" = "7 43" ]
(cd rom && "$scorescribe" out/spc/00) | cmp - rom/song00-edited.mml
echo "  scorescribe decompiled song 00 into rom/song00.mml; its first c8 became d8, scorewright" \
    "compiled it back into the image, and romsifter dumped it again"
echo "Checked: the new dump differs from the old in that note's byte alone and decompiles to the edit."

# The whole soundtrack in one step: soundtrack exports the image's music into music/, song 01
# grows by a phrase, and the build puts it into the range the manifest declares free: first
# into a BPS patch, which leaves the image alone, then into the image itself. The patch
# applied to the image as it was must give the image the build wrote.
soundtrack=$build/soundtrack/soundtrack
"$soundtrack" export rom/game.rom music > music-export.log
sed -i 's/^free = \[\]$/free = ["0xE0000-0xEFFFF"]/' music/soundtrack.toml
sed -i '0,/^\]$/s//]\ne4 g4 a4 b4/' music/songs/01.mml
cp rom/game.rom game-before.rom
"$soundtrack" build music/soundtrack.toml -r rom/game.rom --patch music.bps
cmp rom/game.rom game-before.rom
"$soundtrack" build music/soundtrack.toml -r rom/game.rom -v > music-build.log
"$assets" apply-bps music.bps game-before.rom patched.rom
cmp patched.rom rom/game.rom
echo "  soundtrack exported the image's music into music/; song 01 grew by a phrase and moved:" \
    "$(sed -n 's/^song 01: moved from \(.*\) to \(.*\): .*$/\1 -> \2/p' music-build.log)"
echo "Checked: music.bps ($(stat -c %s music.bps) bytes) applied to the image as it was gives" \
    "the image the build wrote."

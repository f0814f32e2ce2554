#!/bin/sh
# Generates the sound tests' fixtures and their reference decodes into $1.
set -e
out="$1"
mkdir -p "$out"
cd "$out"
s() { sox -q -D "$@"; }
# PCM: sines of known frequency and amplitude
s -n -r 22050 -c 1 -b 8 -e unsigned pcm8_mono_22050.wav synth 0.5 sine 440 vol 0.5
s -n -r 44100 -c 2 -b 16 pcm16_stereo_44100.wav synth 1.0 sine 1000 vol 0.5
s -n -r 22050 -c 2 -b 16 pcm16_stereo_22050.wav synth 0.25 sine 660 vol 0.25
s -n -r 44100 -c 1 -b 16 pcm16_mono_44100.wav synth 0.4 sine 3000 vol 0.5
# Compressed WAV
s -n -r 22050 -c 1 -e ima-adpcm ima_mono_22050.wav synth 0.5 sine 440 vol 0.5
s -n -r 44100 -c 2 -e ms-adpcm ms_stereo_44100.wav synth 0.5 sine 1000 vol 0.5
# PCM of other widths, channel counts and rates (format tag 1: the
# extensible header is not read)
s -n -r 96000 -c 2 -b 24 -t wavpcm pcm24_stereo_96000.wav synth 0.2 sine 440 sine 880 vol 0.5
s -n -r 8000 -c 1 -b 32 -t wavpcm pcm32_mono_8000.wav synth 0.3 sine 300 vol 0.5
s -n -r 48000 -c 6 -b 16 -t wavpcm pcm16_6ch_48000.wav synth 0.2 sine 200 sine 300 sine 400 sine 500 sine 600 sine 700 vol 0.3
# MS ADPCM at 96 kHz stereo: blocks of 4,096 bytes
s -n -r 96000 -c 2 -e ms-adpcm ms_stereo_96000.wav synth 0.2 sine 440 sine 880
s -n -r 44100 -c 2 -e ima-adpcm ima_stereo_44100.wav synth 0.3 sine 700 vol 0.5
# u-law, a-law and GSM 6.10
s -n -r 8000 -c 1 -e u-law ulaw_mono_8000.wav synth 0.5 sine 440 vol 0.5
s -n -r 8000 -c 2 -e a-law alaw_stereo_8000.wav synth 0.5 sine 660 vol 0.5
s -n -r 8000 -c 1 -e gsm-full-rate gsm_mono_8000.wav synth 0.5 sine 440 vol 0.5
for f in pcm8_mono_22050 pcm16_stereo_44100 pcm16_stereo_22050 pcm16_mono_44100 pcm24_stereo_96000 pcm32_mono_8000 \
  pcm16_6ch_48000; do
  s $f.wav -t raw $f.ref
done
for f in ima_mono_22050 ms_stereo_44100 ms_stereo_96000 ima_stereo_44100 ulaw_mono_8000 alaw_stereo_8000 gsm_mono_8000; do
  s $f.wav -t raw -e signed -b 16 $f.ref
done
# MP3: CBR 44.1 kHz, MPEG-2 22.05 kHz, ID3v2.3 and ID3v1 tags
s -n -r 22050 -c 1 -b 16 mono22.wav synth 1.0 sine 500 vol 0.5
lame --quiet -b 128 --nores pcm16_stereo_44100.wav cbr44.mp3 2>/dev/null || lame --quiet -b 128 pcm16_stereo_44100.wav cbr44.mp3
lame --quiet -b 64 mono22.wav mpeg2_22.mp3
lame --quiet -b 128 --tt Vornel --ta Test --id3v2-only --pad-id3v2-size 300 pcm16_stereo_44100.wav id3v2.mp3
lame --quiet -b 128 --tt Vornel --ta Test --id3v1-only pcm16_stereo_44100.wav id3v1.mp3
for f in cbr44 mpeg2_22 id3v2 id3v1; do
  lame --quiet --decode $f.mp3 $f.dec.wav
  s $f.dec.wav -t raw $f.ref
  rm -f $f.dec.wav
done
# More of lame's settings: VBR with its Xing and LAME tag (MPEG-1 stereo,
# MPEG-2 mono), ABR (lame resamples it to 32 kHz), forced mono, plain stereo at 48 kHz, MPEG-2 at 16 kHz,
# no tag frame at all, and an ID3v2 tag in front of VBR frames.
lame --quiet -V 2 pcm16_stereo_44100.wav vbr44.mp3
lame --quiet -V 5 mono22.wav vbr22.mp3
lame --quiet --abr 96 pcm16_stereo_44100.wav abr96.mp3
lame --quiet -b 96 -m m pcm16_stereo_44100.wav mono44.mp3
lame --quiet -b 192 -m s --resample 48 pcm16_stereo_44100.wav stereo48.mp3
lame --quiet -b 32 --resample 16 mono22.wav mpeg2_16.mp3
lame --quiet -b 128 -t pcm16_stereo_44100.wav notag44.mp3
lame --quiet -V 4 --tt Vornel --ta Test --id3v2-only pcm16_stereo_44100.wav id3v2_vbr.mp3
# A mono stream with one joint-stereo frame among the first, which the LAME
# tag in front marks to be cut: CBR (frame 1) and VBR (frame 2).
byte_at() { od -An -tu1 -j "$2" -N1 "$1" | tr -d ' '; }
put_byte() { printf "\\$(printf %03o "$3")" | dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null; }
kbps() { i=$1; set -- 0 8 16 24 32 40 48 56 64 80 96 112 128 144 160; shift "$i"; echo "$1"; }
# Offset of frame $2 of an MPEG-2 layer III file at 22.05 kHz.
frame_at() {
  p=0 n=0
  while [ $n -lt "$2" ]; do
    b=$(byte_at "$1" $((p + 2)))
    p=$((p + 72000 * $(kbps $((b >> 4))) / 22050 + (b >> 1 & 1)))
    n=$((n + 1))
  done
  echo $p
}
joint_stereo_frame() {
  cp "$1" "$3"
  at=$(($(frame_at "$3" "$2") + 3))
  put_byte "$3" $at $(($(byte_at "$3" $at) & 63 | 64))
}
joint_stereo_frame mpeg2_22.mp3 1 stereo_frame_cbr.mp3
joint_stereo_frame vbr22.mp3 2 stereo_frame_vbr.mp3
rm -f mono22.wav
# Ogg Vorbis: mono, stereo, 6 channels
s -n -r 44100 -c 1 -b 16 v1.wav synth 0.5 sine 440 vol 0.5
s -n -r 44100 -c 2 -b 16 v2.wav synth 0.5 sine 1000 vol 0.5
s -n -r 48000 -c 6 -b 16 v6.wav synth 0.3 sine 200 sine 300 sine 400 sine 500 sine 600 sine 700 vol 0.3
for n in 1 2 6; do
  oggenc -Q -q 3 -o vorbis$n.ogg v$n.wav
done
# The lowest and highest qualities, and two links chained
oggenc -Q -q -1 -o vorbis_qm1.ogg v2.wav
oggenc -Q -q 10 -o vorbis_q10.ogg v2.wav
s -n -r 44100 -c 1 -b 16 v1b.wav synth 0.4 sine 880 vol 0.5
oggenc -Q -q 5 -o v1b.ogg v1b.wav
cat vorbis1.ogg v1b.ogg >vorbis_chained.ogg
# Six seconds over many pages
s -n -r 44100 -c 2 -b 16 vlong.wav synth 6.0 sine 300 sine 500 vol 0.5
oggenc -Q -q 4 -o vorbis_long.ogg vlong.wav
rm -f vlong.wav
rm -f v1.wav v2.wav v6.wav v1b.wav v1b.ogg
# Stream entries: two of one format, one of another rate, a Vorbis sine
s -n -r 44100 -c 2 -b 16 entry_a.wav synth 0.3 sine 500 vol 0.5
s -n -r 44100 -c 2 -b 16 entry_b.wav synth 0.2 sine 1500 vol 0.5
s -n -r 22050 -c 2 -b 16 entry_22050.wav synth 0.2 sine 500 vol 0.5
s -n -r 44100 -c 1 -b 16 sine1k.wav synth 2.0 sine 1000 vol 0.5
oggenc -Q -q 3 -o stream_sine.ogg sine1k.wav
rm -f sine1k.wav
touch stamp

#!/bin/sh
# Draws and synthesises the game's eleven files into a folder (by default
# data/ beside this script's folder). Nothing here is committed: the build
# runs this script again whenever it changes.
#   make-game-data.sh [folder]
#
# Pictures: 24-bit BI_RGB bottom-up BMPs. Sprites sit on exact black (the
# transparent colour) and are drawn without antialiasing so no dark fringe
# appears; no drawn colour is so dark that it packs to 0 in 5-6-5 (a 16-bit
# screen would punch a hole there). The title has no such pixel at all: it
# is drawn over a buffer that is never cleared.
# Sounds: 16-bit mono 44.1 kHz PCM WAVs and a CBR 128 kbit/s MPEG-1 Layer III
# tune without tags.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-$here/../data}"
font="${VORNEL_GAME_FONT:-/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf}"
[ -f "$font" ] || { echo "make-game-data: font $font is missing (fonts-ipafont-gothic)" >&2; exit 1; }

mkdir -p "$out"
work="$(mktemp -d "$out/.make.XXXXXX")"
trap 'rm -rf "$work"' EXIT

bmp() { convert "$@" -type TrueColor -alpha off "BMP3:$last"; }

# ---- Sprites ----
# The player, 50x50: the figure spans columns 5..44 over all 50 rows.
last="$work/kiddy.bmp"
bmp -size 50x50 xc:black +antialias \
  -fill '#3060d0' -draw 'rectangle 5,24 44,41' \
  -fill '#f0c090' -draw 'ellipse 24,14 16,13 0,360' \
  -fill '#803010' -draw 'rectangle 9,0 40,5' -draw 'rectangle 7,3 12,12' -draw 'rectangle 37,3 42,12' \
  -fill '#202030' -draw 'rectangle 17,11 20,16' -draw 'rectangle 29,11 32,16' \
  -fill '#c04040' -draw 'rectangle 20,21 29,22' \
  -fill '#f0c090' -draw 'rectangle 5,28 9,38' -draw 'rectangle 40,28 44,38' \
  -fill '#404890' -draw 'rectangle 10,42 21,47' -draw 'rectangle 28,42 39,47' \
  -fill '#602818' -draw 'rectangle 8,48 22,49' -draw 'rectangle 27,48 41,49'

# The catchable star, 26x26: five points over columns 4..22, rows 0..25.
star="$(awk 'BEGIN { pi = atan2(0, -1); s = "";
  for (i = 0; i < 10; i++) { r = (i % 2) ? 5.2 : 12.5; a = -pi / 2 + i * pi / 5;
    s = s sprintf(" %.1f,%.1f", 13 + r * cos(a) * 0.72, 12.8 + r * sin(a)); }
  print s }')"
last="$work/teki.bmp"
bmp -size 26x26 xc:black +antialias \
  -fill '#ffd020' -stroke '#c08010' -strokewidth 1 -draw "polygon$star" \
  -stroke none -fill '#fff8b0' -draw 'rectangle 11,9 13,13'

# The deadly spiky ball, 25x21: a dark red core with grey spikes.
spikes="$(awk 'BEGIN { pi = atan2(0, -1);
  for (i = 0; i < 8; i++) { a = i * pi / 4; b = a + pi / 10; c = a - pi / 10;
    printf " -draw \"polygon %.1f,%.1f %.1f,%.1f %.1f,%.1f\"", 12 + 11.5 * cos(a), 10 + 10 * sin(a),
      12 + 5 * cos(b), 10 + 5 * sin(b), 12 + 5 * cos(c), 10 + 5 * sin(c) } }')"
last="$work/torutosinu.bmp"
eval "bmp -size 25x21 xc:black +antialias -fill '#b0b0c0' $spikes \
  -fill '#a01828' -draw 'circle 12,10 12,4' -fill '#ff8090' -draw 'rectangle 9,7 10,8'"

# ---- Backgrounds ----
# The play field: a sky over grass from y 430 down.
last="$work/bg.bmp"
bmp -size 640x430 gradient:'#5090e0-#c0e0ff' \
  \( -size 640x50 xc:'#50a040' -fill '#70c050' -draw 'rectangle 0,0 639,5' \
     -fill '#408030' -draw 'rectangle 0,20 639,21' -draw 'rectangle 0,36 639,37' \) -append \
  -fill '#ffffff' -draw 'ellipse 120,80 60,18 0,360' -draw 'ellipse 160,70 40,20 0,360' \
  -draw 'ellipse 420,140 70,16 0,360' -draw 'ellipse 460,130 40,18 0,360'

# The title: sky, the caption, the prompt and the sprites as decoration,
# over an opaque picture (its black-free sprites keyed in).
sprite() { printf '( %s -transparent black ) -geometry +%s+%s -composite' "$1" "$2" "$3"; }
last="$work/pyonop.bmp"
# shellcheck disable=SC2046
bmp -size 640x480 gradient:'#283890-#70b8f0' \
  -fill '#50a040' -draw 'rectangle 0,430 639,479' -fill '#70c050' -draw 'rectangle 0,430 639,434' \
  -font "$font" -pointsize 110 -gravity north \
  -fill '#302060' -annotate +6+96 'ポロンタ' -fill '#ffe040' -stroke '#c06010' -strokewidth 3 -annotate +0+90 'ポロンタ' \
  -stroke none -pointsize 30 -fill '#ffffff' -annotate +0+300 'Zキーでスタート' \
  -pointsize 18 -fill '#e0f0ff' -annotate +0+350 '← → で動いて ★ をキャッチ！' -gravity northwest \
  $(sprite "$work/teki.bmp" 70 60) $(sprite "$work/teki.bmp" 540 110) $(sprite "$work/teki.bmp" 130 250) \
  $(sprite "$work/teki.bmp" 480 260) $(sprite "$work/torutosinu.bmp" 560 40) \
  $(sprite "$work/torutosinu.bmp" 40 330) $(sprite "$work/torutosinu.bmp" 590 340) \
  $(sprite "$work/kiddy.bmp" 295 381)

# ---- Result banners, best to worst: at most 600x100, on black ----
banner() {
  last="$work/$1"
  bmp -size 600x100 xc:black +antialias -fill "$2" -stroke "$3" -strokewidth 4 \
    -draw 'roundrectangle 4,4 595,95 24,24' -stroke none -antialias \
    -font "$font" -pointsize 52 -gravity center -fill "$4" -annotate +0+0 "$5"
}
banner uzai.bmp '#ffd040' '#c06010' '#a02010' 'すごい！ 名人級！'
banner owata.bmp '#80d0ff' '#2060c0' '#183880' 'なかなかやるね！'
banner hetapyon.bmp '#d0d0d8' '#707080' '#404050' 'まだまだ…'

# ---- Sounds ----
sox -q -n -r 44100 -c 1 -b 16 "$work/pon.wav" synth 0.15 sine 880-1760 fade 0.005 0.15 0.04 vol 0.7
sox -q -n -r 44100 -c 1 -b 16 "$work/why.wav" synth 0.6 square 420-90 fade 0.005 0.6 0.15 vol 0.35

# The tune: 8 bars of 4/4 at 120 beats a minute (16 s), a melody in eighth
# notes over a bass in quarter notes, each note faded in and out so the
# loop joins cleanly.
note() { # file length frequency-or-rest volume shape
  if [ "$3" = r ]; then sox -q -n -r 44100 -c 1 -b 16 "$1" trim 0 "$2"
  else sox -q -n -r 44100 -c 1 -b 16 "$1" synth "$2" "$5" "$3" fade 0.005 "$2" 0.04 vol "$4"; fi
}
tune() { # name volume shape length notes...
  name="$1" volume="$2" shape="$3" length="$4"; shift 4
  i=0; files=""
  for n in "$@"; do
    i=$((i + 1)); f="$work/$name$(printf %03d $i).wav"
    note "$f" "$length" "$n" "$volume" "$shape"; files="$files $f"
  done
  # shellcheck disable=SC2086
  sox -q $files "$work/$name.wav"
}
C4=261.63 D4=293.66 E4=329.63 F4=349.23 G4=392.00 A4=440.00 B4=493.88
C5=523.25 D5=587.33 E5=659.25 G5=783.99
C2=65.41 F2=87.31 G2=98.00 A2=110.00 E2=82.41
tune melody 0.32 triangle 0.25 \
  $E4 $G4 $C5 $G4 $A4 $G4 $E4 r     $F4 $A4 $C5 $A4 $G4 $E4 $D4 r \
  $E4 $G4 $C5 $D5 $E5 $D5 $C5 $A4   $G4 $A4 $G4 $E4 $D4 $E4 $C4 r \
  $C5 $B4 $A4 $G4 $A4 $C5 $E5 r     $D5 $C5 $B4 $A4 $G4 $B4 $D5 r \
  $E5 $G5 $E5 $D5 $C5 $D5 $E5 $C5   $A4 $G4 $E4 $D4 $C4 $D4 $C4 r
tune bass 0.4 sine 0.5 \
  $C2 $C2 $G2 $C2   $F2 $F2 $C2 $F2   $C2 $E2 $A2 $A2   $G2 $G2 $C2 $C2 \
  $A2 $A2 $E2 $A2   $G2 $G2 $G2 $G2   $C2 $C2 $F2 $F2   $G2 $G2 $C2 $C2
sox -q -m "$work/melody.wav" "$work/bass.wav" "$work/tune.wav"
lame --quiet --cbr -b 128 -t -m m "$work/tune.wav" "$work/unkomusic.mp3"

for f in kiddy.bmp teki.bmp torutosinu.bmp pyonop.bmp uzai.bmp owata.bmp hetapyon.bmp bg.bmp \
         pon.wav why.wav unkomusic.mp3; do
  mv -f "$work/$f" "$out/$f"
done

#!/bin/sh
# Generates the movie tests' fixtures into $1 with GStreamer's Theora
# encoder, oggenc and sox, and the host tools in $2 (vnrawframes for the raw
# pictures, vnoggpage for page surgery, vnapack for the archive).
set -e
out="$1"
tools="$2"
mkdir -p "$out"
cd "$out"
# encode <raw format> <gst format> <width> <height> <frames> <keyframe every>
#        <out> <with sound 0/1> [quality] [noise seed]
encode() {
  "$tools/vnrawframes" "$1" "$3" "$4" "$5" frames.yuv ${10}
  audio=""
  if [ "$8" = 1 ]; then
    audio="audiotestsrc num-buffers=20 ! audioconvert ! vorbisenc ! mux."
  fi
  gst-launch-1.0 -q filesrc location=frames.yuv \
    ! rawvideoparse format="$2" width="$3" height="$4" framerate=30/1 \
    ! theoraenc keyframe-force="$6" quality="${9:-48}" ! oggmux name=mux ! filesink location="$7" $audio
  rm -f frames.yuv
}
# 40 x 24 pictures code as 48 x 32: the coded size is the larger one.
encode i420 i420 40 24 30 10 small.ogg 1
encode i420 i420 40 24 30 10 silent.ogg 0
encode i420 i420 16 16 100 50 tiny100.ogg 0
# One frame more than the stock's ten slots: looping wraps behind the stock.
encode i420 i420 16 16 11 5 loop11.ogg 0
encode i420 i420 16 16 1000 100 tiny1000.ogg 0
encode i420 i420 16 16 1001 100 tiny1001.ogg 0
encode i420 i420 32 32 200 64 sparse.ogg 0
# One page per frame: 1001 runs in the page index.
"$tools/vnrawframes" i420 16 16 1001 frames.yuv
gst-launch-1.0 -q filesrc location=frames.yuv \
  ! rawvideoparse format=i420 width=16 height=16 framerate=30/1 \
  ! theoraenc keyframe-force=100 ! oggmux max-page-delay=1 ! filesink location=paged1001.ogg
rm -f frames.yuv
# Noise at the best quality: packets larger than the muxer's pages (up to
# 255 x 255 bytes), so pages continue packets.
encode i420 i420 320 240 12 4 spanning.ogg 0 63 7
encode y42b y42b 40 24 10 5 yuv422.ogg 0
encode y444 y444 40 24 10 5 yuv444.ogg 0
# Two 16 x 16 4:4:4 frames at quality 24: the headers under a first frame
# that decodes to no picture (the movie tests put that frame in).
encode y444 y444 16 16 2 64 tiny444.ogg 0 24
# Page surgery: the sound stream first, headers without frames, a cut, a
# coded width at the limit (512 macroblocks: 8192 pixels) and one past it,
# no frame rate.
"$tools/vnoggpage" small.ogg vorbisfirst.ogg swap-bos
"$tools/vnoggpage" small.ogg noframes.ogg no-frames
"$tools/vnoggpage" silent.ogg headercut.ogg cut-headers
"$tools/vnoggpage" silent.ogg widest.ogg theora-size 512 2
"$tools/vnoggpage" silent.ogg oversize.ogg theora-size 513 2
"$tools/vnoggpage" silent.ogg zerorate.ogg theora-rate 0 1
"$tools/vnoggpage" silent.ogg zeroden.ogg theora-rate 30 0
{ printf 'OggX'; tail -c +5 silent.ogg; } > oggx.ogg
sox -q -n -r 22050 -c 1 -b 16 tone.wav synth 0.3 sine 440 vol 0.5
oggenc -Q -q 3 -o vorbisonly.ogg tone.wav
rm -f tone.wav
# The same movies inside an archive that stands for the folder "packed".
rm -rf packed packed.vna
mkdir packed
cp small.ogg sparse.ogg packed/
"$tools/vnapack" packed packed.vna
rm -rf packed
# ---- DirectShow movies (the renderer's real-graph tests) ----
# Ten 64 x 48 frames at 10 fps, as BGR: an uncompressed AVI, an MJPEG AVI,
# and the BGR frames themselves (tight rows of 192 bytes, top row first) to
# compare the renderer's frames with. Every 16th of the raw-frame writer's
# frames is kept, so that neighbours differ by 16 luma levels, more than
# JPEG's loss.
"$tools/vnrawframes" i420 64 48 150 frames.yuv
bgr="filesrc location=frames.yuv ! rawvideoparse format=i420 width=64 height=48 framerate=160/1
  ! videorate ! video/x-raw,framerate=10/1 ! identity eos-after=10
  ! videoconvert ! video/x-raw,format=BGR"
gst-launch-1.0 -q $bgr ! avimux ! filesink location=bgr10.avi
gst-launch-1.0 -q $bgr ! jpegenc ! avimux ! filesink location=mjpeg10.avi
gst-launch-1.0 -q $bgr ! filesink location=frames10.bgr
rm -f frames.yuv
# A larger uncompressed AVI, 2.6 MiB (not a whole number of MiB), kept only
# inside an archive that stands for the folder "dsarch": DirectShow cannot
# open it by its path.
"$tools/vnrawframes" i420 160 120 45 frames.yuv
rm -rf dsarch dsarch.vna
mkdir dsarch
gst-launch-1.0 -q filesrc location=frames.yuv ! rawvideoparse format=i420 width=160 height=120 framerate=10/1 \
  ! videoconvert ! video/x-raw,format=BGR ! avimux ! filesink location=dsarch/big.avi
"$tools/vnapack" dsarch dsarch.vna
wc -c < dsarch/big.avi > big.avi.size
rm -rf dsarch frames.yuv
# Three 16 x 16 YUY2 frames whose picture width is made negative: a damaged
# AVI that the system's parsers may never finish rendering.
gst-launch-1.0 -q videotestsrc num-buffers=3 ! video/x-raw,format=YUY2,width=16,height=16,framerate=10/1 \
  ! avimux ! filesink location=negwidth.avi
strf=$(grep -obUa strf negwidth.avi | head -n 1 | cut -d: -f1)
printf '\000\000\000\200' | dd of=negwidth.avi bs=1 seek=$((strf + 12)) conv=notrunc 2>/dev/null
# The same inside an archive that stands for the folder "dsbad".
rm -rf dsbad dsbad.vna
mkdir dsbad
cp negwidth.avi dsbad/
"$tools/vnapack" dsbad dsbad.vna
rm -rf dsbad
# Bytes no demuxer takes, and a short WAV (sound only).
head -c 4096 /dev/urandom > random.bin
sox -q -n -r 22050 -c 1 -b 16 short.wav synth 0.2 sine 440 vol 0.5
# ---- end of the DirectShow movies ----
# ---- A sound track shorter than its picture ----
# Thirty 40 x 24 frames at 10 fps (3 s) with exactly 1 s of Vorbis sound.
"$tools/vnrawframes" i420 40 24 30 frames.yuv
gst-launch-1.0 -q filesrc location=frames.yuv \
  ! rawvideoparse format=i420 width=40 height=24 framerate=10/1 \
  ! theoraenc keyframe-force=10 ! oggmux name=mux ! filesink location=shorttrack.ogg \
  audiotestsrc num-buffers=10 samplesperbuffer=4410 ! audio/x-raw,rate=44100,channels=2 \
  ! audioconvert ! vorbisenc ! mux.
rm -f frames.yuv
# ---- end of the short sound track ----
touch stamp

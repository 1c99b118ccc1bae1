#!/usr/bin/env bash
# Makes the test media into OUTDIR with the ffmpeg tool and the vexmor_make_media
# program, checks that it holds every file of manifest.tsv (next to this script,
# one line per stream) and copies the manifest there.
# Skips all work when the stamp matches this script and the program.
#
#   make_media.sh OUTDIR MAKE_MEDIA_PROGRAM
set -euo pipefail

script=$(realpath "${BASH_SOURCE[0]}")
manifest=$(dirname "$script")/manifest.tsv
maker=$(realpath "$2")
out=$1
mkdir -p "$out"
cd "$out"

stamp_value=$(cat "$script" "$manifest" "$maker" | sha256sum | cut -d' ' -f1)
if [ -f stamp ] && [ "$(cat stamp)" = "$stamp_value" ] && [ -f manifest.tsv ]; then
  echo "test media up to date in $out"
  exit 0
fi
rm -f stamp manifest.tsv

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
# One encoder thread: slice and frame threads change the bitstream with the
# number of cores, and the fixtures must be the same files on every machine.
exact=(-fflags +bitexact -flags:v +bitexact -flags:a +bitexact -map_metadata -1 -threads 1)
video() {  # video DURATION [RATE] [SIZE]
  echo "testsrc2=size=${3:-320x240}:rate=${2:-25}:duration=$1"
}
stereo() {  # stereo DURATION [RATE]
  echo "aevalsrc=sin(440*2*PI*t)|sin(660*2*PI*t):s=${2:-48000}:d=$1:c=stereo"
}
mono() {
  echo "aevalsrc=0.5*sin(330*2*PI*t):s=${2:-48000}:d=$1:c=mono"
}
x264=(-c:v libx264 -preset veryfast -bf 2 -g 25 -pix_fmt yuv420p -x264-params threads=1)

tmp=work.tmp
rm -rf "$tmp"
mkdir -p "$tmp"

# UTF-8 text subtitles; converted to Windows-1251 where the encoding matters.
cat > "$tmp/text.srt" <<'EOF'
1
00:00:00,500 --> 00:00:01,500
Привет, мир

2
00:00:02,000 --> 00:00:02,800
Съешь же ещё этих мягких булок
EOF
cat > "$tmp/text.ass" <<'EOF'
[Script Info]
ScriptType: v4.00+
PlayResX: 320
PlayResY: 240

[V4+ Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding
Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,204

[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: 0,0:00:00.50,0:00:01.50,Default,,0,0,0,,Привет, мир
Dialogue: 0,0:00:02.00,0:00:02.80,Default,,0,0,0,,Съешь же ещё этих мягких булок
EOF
echo "an attached note" > "$tmp/note.txt"

jobs_failed=0
pids=()
run() { "$@" & pids+=($!); }

# Video.
run ff -f lavfi -i "$(video 3)" -f lavfi -i "$(stereo 3)" "${x264[@]}" -c:a aac -b:a 96k \
  -metadata:s:a:0 language=eng "${exact[@]}" h264_bframes.mp4
run ff -f lavfi -i "$(video 3)" -f lavfi -i "$(stereo 3)" -c:v mpeg2video -bf 2 -g 12 -q:v 5 \
  -c:a mp2 -b:a 128k "${exact[@]}" mpeg2.ts
# AV1 with look-ahead: its last packet only shows a picture decoded earlier.
run ff -f lavfi -i "$(video 2 25 160x120)" -c:v libaom-av1 -cpu-used 8 -g 25 -b:v 200k -threads 1 \
  "${exact[@]}" av1.mkv
# SVT-AV1 with hidden reference frames: libdav1d's threads work on them while
# it neither takes a packet nor gives a picture.
SVT_LOG=1 run ff -f lavfi -i "$(video 4 25 160x120)" -c:v libsvtav1 -preset 10 -g 50 "${exact[@]}" svtav1.mkv
run ff -f lavfi -i "$(video 2)" -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 300k -g 25 \
  -threads 1 "${exact[@]}" vp9.webm
run ff -f lavfi -i "$(video 2)" -c:v mjpeg -q:v 5 -pix_fmt yuvj420p "${exact[@]}" mjpeg.avi
run ff -f lavfi -i "$(video 1)" -frames:v 1 -update 1 -c:v png "${exact[@]}" still.png
run ff -f lavfi -i "$(video 1)" -c:v ffv1 -pix_fmt bgr0 "${exact[@]}" ffv1_rgb.mkv
run ff -f lavfi -i "$(video 1)" -c:v ffv1 -pix_fmt gray "${exact[@]}" ffv1_gray.mkv
run ff -f lavfi -i "$(video 1)" -c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le "${exact[@]}" \
  prores422_10bit.mov
# Converted pictures with long groups of pictures: a seek decodes pictures the window drops.
run ff -f lavfi -i "$(video 2)" -c:v libx264 -preset veryfast -bf 2 -g 50 -pix_fmt yuv422p10le \
  -x264-params threads=1 "${exact[@]}" h264_422_10bit.mkv
# 25 fps for the first second, 10 fps afterwards.
run ff -f lavfi -i "$(video 2)" -vf "settb=1/1000,setpts='if(lt(N,25),N/25,1+(N-25)/10)/TB'" -fps_mode passthrough -enc_time_base:v 1:1000 \
  "${x264[@]}" "${exact[@]}" vfr.mkv
# A jump of one second after the first second.
run ff -f lavfi -i "$(video 2)" -vf "setpts='PTS+if(gte(N,25),1/TB,0)'" -fps_mode passthrough \
  "${x264[@]}" "${exact[@]}" gap.mkv
run ff -f lavfi -i "$(video 2)" -f lavfi -i "$(stereo 2.5)" -vf setpts=PTS+0.5/TB "${x264[@]}" -c:a aac \
  "${exact[@]}" late_video.mp4
# No times and no duration at all.
run ff -f lavfi -i "$(video 2)" "${x264[@]}" "${exact[@]}" -f h264 h264_elementary.h264
# Packed B-frames: packets carry decoding times only.
run ff -f lavfi -i "$(video 2)" -c:v mpeg4 -bf 2 -q:v 5 -vtag XVID "${exact[@]}" mpeg4_packed.avi
# B-frames in AVI, timed by decoding times only, which run as many pictures
# late as the codec reorders: the last one (MPEG-4 Part 2) or two (H.264 with
# pyramid B-frames) start at or after the stated end.
run ff -f lavfi -i "$(video 3)" -c:v mpeg4 -bf 2 -q:v 5 -vtag XVID "${exact[@]}" mpeg4_bframes.avi
run ff -f lavfi -i "$(video 3)" -c:v libx264 -preset veryfast -bf 3 -g 30 -pix_fmt yuv420p \
  -x264-params threads=1:b-pyramid=normal:b-adapt=0 "${exact[@]}" h264_pyramid.avi
# At 24 pictures a second the last picture starts exactly at the stated end:
# a seek just before it lands on that picture, within the seek's tolerance.
run ff -f lavfi -i "$(video 4 24)" -c:v mpeg4 -bf 2 -g 24 -q:v 5 -vtag XVID "${exact[@]}" mpeg4_bframes_24.avi
# Drained at the end, two or more pictures that no packet lets out follow
# one another at a rate whose picture lasts no whole number of microseconds.
run ff -f lavfi -i "$(video 2 24)" -c:v libx264 -preset veryfast -bf 3 -g 24 -pix_fmt yuv420p \
  -x264-params threads=1:b-pyramid=normal:b-adapt=0 "${exact[@]}" h264_pyramid_24.avi
# A JPEG picture, read by the image-file reader, which cannot seek by time.
run ff -f lavfi -i "$(video 1)" -frames:v 1 -update 1 -c:v mjpeg -pix_fmt yuvj420p "${exact[@]}" still.jpg
# Interlaced MPEG-2 in a program stream, whose time stamps do not lead back to its start.
run ff -f lavfi -i "$(video 2 25 352x288)" -vf tinterlace=4,setfield=tff -c:v mpeg2video -flags +ilme+ildct \
  -top 1 -q:v 5 "${exact[@]}" interlaced.mpg
# MPEG-2 in DVD program streams: the muxer stamps a picture only where it
# starts a packet, so with pictures this small most reference pictures, some
# key pictures and the last picture have no time of their own: they are
# counted on from the picture before at the stream's rate (24 and 30000/1001,
# whose pictures last no whole number of microseconds).
vob_without_last_time() {  # vob_without_last_time RATE OUT
  ff -f lavfi -i "$(video 3 "$1" 160x120)" -c:v mpeg2video -bf 2 -g 12 -q:v 20 "${exact[@]}" -f vob "$2"
  local last
  last=$(ffprobe -v error -select_streams v -show_entries frame=best_effort_timestamp -of csv=p=0 "$2" | tail -n 1)
  if [ -n "$last" ]; then
    echo "$2: its last picture brings a time of its own; the fixture needs one without" >&2
    return 1
  fi
}
run vob_without_last_time 24 mpeg2_24.vob
run vob_without_last_time 30000/1001 mpeg2_ntsc.vob
run vob_without_last_time 24000/1001 mpeg2_film.vob
# Palettised pictures, whose palette the demuxers give with the first packet only.
run ff -f lavfi -i "$(video 2 25 160x120)" -vf format=pal8 -c:v rawvideo -pix_fmt pal8 "${exact[@]}" pal8.avi
run ff -f lavfi -i "$(video 2 25 160x120)" -vf format=pal8 -c:v rawvideo -pix_fmt pal8 "${exact[@]}" pal8.mov
# Uncompressed rows stored bottom-up.
run ff -f lavfi -i "$(video 1 25 160x120)" -c:v rawvideo -pix_fmt bgr24 "${exact[@]}" rawvideo_bgr24.avi

# Video timeline on media of other writers: the x264 and x265 encoders,
# mkvmerge, GStreamer. Raw elementary streams carry no times and no end.
other_writers() {
  ff -f lavfi -i "$(video 2)" -pix_fmt yuv420p "$tmp/source.y4m"
  x264 --quiet --threads 1 --bframes 2 --keyint 25 -o x264_raw.264 "$tmp/source.y4m" 2>/dev/null
  x265 --log-level none --frame-threads 1 --no-wpp --bframes 2 --keyint 25 -o x265_raw.hevc "$tmp/source.y4m" 2>/dev/null
  # At 24 a second a picture lasts no whole number of microseconds.
  ff -f lavfi -i "$(video 2 24 160x120)" -pix_fmt yuv420p "$tmp/source_24.y4m"
  x264 --quiet --threads 1 --bframes 2 --keyint 24 -o x264_raw_24.264 "$tmp/source_24.y4m" 2>/dev/null
  # GStreamer's TS of a raw stream: each packet's decoding time written as its
  # presentation time too, so libavcodec times the pictures by decoding times.
  gst-launch-1.0 -q filesrc location=x264_raw.264 ! h264parse ! mpegtsmux ! filesink location=gst_x264_raw.ts
  # 25 fps for a second, then 10 fps, timed by mkvmerge.
  { echo "# timestamp format v2"
    for i in $(seq 0 49); do
      if [ "$i" -lt 25 ]; then echo $((i * 40)); else echo $((1000 + (i - 25) * 100)); fi
    done; } > "$tmp/vfr_times.txt"
  mkvmerge -q -o mkvmerge_vfr.mkv --timestamps "0:$tmp/vfr_times.txt" x264_raw.264
  # mkvmerge keeps the AVI's stated end, which the last picture (B-frames
  # timed by decoding times) runs past: a seek there shows that picture.
  ff -f lavfi -i "$(video 2)" -c:v mpeg4 -bf 2 -q:v 5 -vtag XVID "${exact[@]}" "$tmp/mpeg4_bframes.avi"
  mkvmerge -q -o mkvmerge_mpeg4_bframes.mkv "$tmp/mpeg4_bframes.avi"
  # Intra refresh: key flags only every 2 s, and a picture is complete only
  # some way after each of them.
  ff -f lavfi -i "$(video 6)" -pix_fmt yuv420p "$tmp/source6.y4m"
  x264 --quiet --threads 1 --intra-refresh --keyint 50 -o "$tmp/intra_refresh.264" "$tmp/source6.y4m" 2>/dev/null
  mkvmerge -q -o x264_intra_refresh.mkv "$tmp/intra_refresh.264"
  # Open groups of pictures with pyramid B-frames: a key frame every 12 is a
  # recovery point whose followers refer to pictures before it.
  x264 --quiet --threads 1 --open-gop --bframes 3 --b-pyramid normal --keyint 12 --frames 53 \
    -o "$tmp/open_gop.264" "$tmp/source6.y4m" 2>/dev/null
  mkvmerge -q -o x264_open_gop.mkv "$tmp/open_gop.264"
  # The same beside FLAC audio: a video seek that decodes from the key frame
  # before moves the file's read position while the audio waits to read.
  ff -f lavfi -i "$(stereo 2.2)" -c:a flac "${exact[@]}" "$tmp/open_gop_tone.flac"
  mkvmerge -q -o x264_open_gop_audio.mkv "$tmp/open_gop.264" "$tmp/open_gop_tone.flac"
  # Film with soft 3:2 pulldown: pictures of three and of two fields, in a
  # raw stream without times.
  ff -f lavfi -i "testsrc2=size=320x240:rate=24000/1001:duration=4.2" -pix_fmt yuv420p "$tmp/film.y4m"
  x264 --quiet --threads 1 --bframes 2 --keyint 24 --pulldown 32 --frames 100 -o x264_pulldown.264 "$tmp/film.y4m" \
    2>/dev/null
  ff -i "$tmp/source6.y4m" -frames:v 53 -c:v libx264 -preset veryfast -bf 3 -g 12 -keyint_min 12 -pix_fmt yuv420p \
    -x264-params threads=1:open-gop=1:b-pyramid=normal "${exact[@]}" open_gop.mp4
  gst-launch-1.0 -q videotestsrc num-buffers=50 pattern=ball ! video/x-raw,width=320,height=240,framerate=25/1 \
    ! vp8enc threads=1 keyframe-max-dist=25 deadline=1 ! matroskamux ! filesink location=gst_vp8.mkv
}
run other_writers

# Times that jump once, made by rewriting the packets' times of intra-only
# streams (decoding order is presentation order): one outlier early in a
# transport stream, and a splice whose times run 1.88, 2.44, 2.40, 2.44, 2.48.
one_time_off() {
  ff -f lavfi -i "$(video 2)" -c:v mpeg2video -g 1 -q:v 5 "${exact[@]}" "$tmp/intra.ts"
  ff -i "$tmp/intra.ts" -c copy -bsf:v "setts=pts=if(eq(N\,10)\,PTS+90000\,PTS)" "${exact[@]}" outlier.ts
  ff -f lavfi -i "$(video 3.5)" -c:v mpeg2video -g 1 -q:v 5 "${exact[@]}" "$tmp/intra.mkv"
  ff -i "$tmp/intra.mkv" -c copy -bsf:v "setts=pts=if(lt(N\,48)\,PTS\,if(eq(N\,48)\,PTS+520\,PTS+440))" \
    "${exact[@]}" splice.mkv
  # Pictures 20 to 23 stamped 0.4 s late, 24 to 33 0.16 s early: a block of
  # four later pictures moved forward, as a remultiplexer may leave them.
  ff -i "$tmp/intra.ts" -c copy \
    -bsf:v "setts=pts=if(between(N\,20\,23)\,PTS+36000\,if(between(N\,24\,33)\,PTS-14400\,PTS))" \
    "${exact[@]}" excursion.ts
  # H.264 with B-frames in FLV; one of its tags is stamped 5 s late below.
  ff -f lavfi -i "$(video 2 25 160x120)" "${x264[@]}" "${exact[@]}" "$tmp/late_tag_source.flv"
}
run one_time_off
# Transport streams joined with cat, whose times restart from the same start:
# video and audio by the ffmpeg tool (other pictures and tones in the second
# part), audio alone by GStreamer. And leaps inside one file: of 9 s, below
# the join threshold (a gap to seek into), and of 30 s, which is joined.
ts_joins() {
  local part=(-c:v mpeg2video -g 12 -bf 2 -q:v 5 -c:a mp2 -b:a 128k "${exact[@]}")
  ff -f lavfi -i "$(video 2)" -f lavfi -i "$(stereo 2)" "${part[@]}" "$tmp/part_a.ts"
  ff -f lavfi -i "testsrc=size=320x240:rate=25:duration=2" -f lavfi -i "$(mono 2)" -ac 2 "${part[@]}" "$tmp/part_b.ts"
  cat "$tmp/part_a.ts" "$tmp/part_b.ts" > ts_restart.ts
  # Three parts, the middle one 0.8 s: at opening one sample falls into it and
  # the next into the third part at a later time, so their times look in order.
  ff -f lavfi -i "testsrc=size=320x240:rate=25:duration=0.8" -f lavfi -i "$(mono 0.8)" -ac 2 "${part[@]}" "$tmp/part_short.ts"
  ff -f lavfi -i "testsrc=size=320x240:rate=25:duration=3,hue=h=90" -f lavfi -i "$(mono 3)" -ac 2 "${part[@]}" \
    "$tmp/part_c.ts"
  ff -f lavfi -i "$(video 3)" -f lavfi -i "$(stereo 3)" "${part[@]}" "$tmp/part_3s.ts"
  cat "$tmp/part_3s.ts" "$tmp/part_short.ts" "$tmp/part_c.ts" > ts_three_parts.ts
  # A last part of 0.2 s, shorter than the bytes between the opening's samples,
  # after the last of them: its join is learned only while reading.
  ff -f lavfi -i "$(video 4 25 160x120)" -f lavfi -i "$(stereo 4)" "${part[@]}" "$tmp/part_4s_small.ts"
  ff -f lavfi -i "testsrc=size=160x120:rate=25:duration=0.2" -f lavfi -i "$(mono 0.2)" -ac 2 "${part[@]}" \
    "$tmp/part_tail.ts"
  cat "$tmp/part_4s_small.ts" "$tmp/part_tail.ts" > ts_short_last_part.ts
  # A part of 0.2 s stamped 30 s on, inserted between two parts whose times
  # run on with a gap of 2 s: no sample of the opening falls into it, and the
  # samples around it look in order, so both its joins are learned while reading.
  ff -f lavfi -i "color=c=blue:size=160x120:rate=25:duration=0.2" -f lavfi -i "$(mono 0.2)" -ac 2 \
    -c:v mpeg2video -g 12 -bf 2 -q:v 31 -c:a mp2 -b:a 64k "${exact[@]}" -output_ts_offset 30 "$tmp/part_inserted.ts"
  ff -f lavfi -i "$(video 5 25 160x120),hue=h=90" -f lavfi -i "$(stereo 5)" "${part[@]}" -output_ts_offset 6 \
    "$tmp/part_5s_later.ts"
  cat "$tmp/part_4s_small.ts" "$tmp/part_inserted.ts" "$tmp/part_5s_later.ts" > ts_inserted_part.ts
  local freq
  for freq in 440 660; do
    gst-launch-1.0 -q audiotestsrc num-buffers=100 samplesperbuffer=1152 freq=$freq ! audio/x-raw,rate=48000,channels=2 \
      ! audioconvert ! twolamemp2enc ! mpegaudioparse ! mpegtsmux ! filesink location="$tmp/gst_$freq.ts"
  done
  cat "$tmp/gst_440.ts" "$tmp/gst_660.ts" > gst_ts_restart.ts
  ff -f lavfi -i "$(video 4)" -c:v mpeg2video -g 12 -bf 0 -q:v 5 "${exact[@]}" "$tmp/gop.ts"
  leap() { echo "setts=pts=PTS+if(gte(N\,48)\,$1\,0):dts=DTS+if(gte(N\,48)\,$1\,0)"; }
  ff -i "$tmp/gop.ts" -c copy -bsf:v "$(leap 810000)" "${exact[@]}" ts_gap.ts
  ff -i "$tmp/gop.ts" -c copy -bsf:v "$(leap 2700000)" "${exact[@]}" ts_leap.ts
}
run ts_joins
# Chained Ogg: two files of oggenc (vorbis-tools) or opusenc (opus-tools)
# joined with cat, the second link in mono or at another rate.
chained_ogg() {
  ff -f lavfi -i "$(stereo 2)" -c:a pcm_s16le "$tmp/link_stereo.wav"
  ff -f lavfi -i "$(mono 2)" -c:a pcm_s16le "$tmp/link_mono.wav"
  ff -f lavfi -i "$(stereo 2 44100)" -c:a pcm_s16le "$tmp/link_44100.wav"
  ff -f lavfi -i "$(mono 2 22050)" -ac 2 -c:a pcm_s16le "$tmp/link_22050.wav"
  ff -f lavfi -i "$(stereo 2 8000)" -c:a pcm_s16le "$tmp/link_8000.wav"
  # Each link a serial number of its own, as independent recordings have.
  oggenc -Q --serial 1 -o "$tmp/link_stereo.ogg" "$tmp/link_stereo.wav"
  oggenc -Q --serial 2 -o "$tmp/link_mono.ogg" "$tmp/link_mono.wav"
  oggenc -Q --serial 3 -o "$tmp/link_44100.ogg" "$tmp/link_44100.wav"
  # 22.05 kHz takes other block sizes than 44.1 kHz.
  oggenc -Q --serial 6 -o "$tmp/link_22050.ogg" "$tmp/link_22050.wav"
  # Its last packet ends before the one before it would (a negative duration).
  oggenc -Q --serial 7 -o "$tmp/link_8000.ogg" "$tmp/link_8000.wav"
  opusenc --quiet --serial 4 "$tmp/link_stereo.wav" "$tmp/link_stereo.opus"
  opusenc --quiet --serial 5 "$tmp/link_mono.wav" "$tmp/link_mono.opus"
  cat "$tmp/link_stereo.ogg" "$tmp/link_mono.ogg" > chained_channels.ogg
  cat "$tmp/link_stereo.ogg" "$tmp/link_44100.ogg" > chained_rate.ogg
  cat "$tmp/link_44100.ogg" "$tmp/link_22050.ogg" > chained_rate_down.ogg
  cat "$tmp/link_22050.ogg" "$tmp/link_44100.ogg" > chained_rate_up.ogg
  cat "$tmp/link_8000.ogg" "$tmp/link_stereo.ogg" > chained_rate_8000.ogg
  cat "$tmp/link_stereo.opus" "$tmp/link_mono.opus" > chained_opus.opus
}
run chained_ogg
# Two pictures at one picture per 10^6 s: the header's rate patched.
slow_y4m() {
  ff -f lavfi -i "$(video 1 25 64x48)" -frames:v 2 -pix_fmt yuv420p -f yuv4mpegpipe "$tmp/fast.y4m"
  sed '1s/F25:1/F1:1000000/' "$tmp/fast.y4m" > slow.y4m
}
run slow_y4m
# Times past the 64-bit range in microseconds from the 13th packet on, in a
# file that starts at 1 s.
huge_times() {
  ff -f lavfi -i "$(video 1 25 64x48)" -c:v mpeg2video -g 1 -q:v 5 "${exact[@]}" "$tmp/intra.nut"
  ff -i "$tmp/intra.nut" -c copy -bsf:v \
    "setts=pts=PTS+51200+if(gte(N\,12)\,600000000000000000\,0):dts=DTS+51200+if(gte(N\,12)\,600000000000000000\,0)" \
    "${exact[@]}" huge_times.nut
}
run huge_times

# Audio.
run ff -f lavfi -i "$(stereo 2)" -c:a aac -b:a 96k "${exact[@]}" aac.m4a
run ff -f lavfi -i "aevalsrc=sin(200*2*PI*t)|sin(300*2*PI*t)|sin(400*2*PI*t)|0.3*sin(50*2*PI*t)|sin(500*2*PI*t)|sin(600*2*PI*t):s=48000:d=2:c=5.1" \
  -c:a ac3 -b:a 384k "${exact[@]}" ac3_51.ac3
run ff -f lavfi -i "$(stereo 2)" -c:a libmp3lame -b:a 128k "${exact[@]}" mp3.mp3
# Every MP3 packet turned to noise in a sound container: no sample decodes.
mp3_noise() {
  ff -f lavfi -i "$(stereo 2)" -c:a libmp3lame -b:a 128k "${exact[@]}" "$tmp/noise_source.mp3"
  ff -i "$tmp/noise_source.mp3" -c copy -bsf:a noise=amount=2 "${exact[@]}" mp3_noise.mka
}
run mp3_noise
run ff -f lavfi -i "$(stereo 2)" -c:a flac -sample_fmt s16 "${exact[@]}" flac.flac
run ff -f lavfi -i "$(stereo 2)" -c:a libopus -b:a 64k "${exact[@]}" opus.webm
run ff -f lavfi -i "$(stereo 2)" -c:a pcm_s16le "${exact[@]}" pcm_s16.wav
run ff -f lavfi -i "$(stereo 2)" -c:a pcm_f32le "${exact[@]}" pcm_f32p.wav
run ff -f lavfi -i "$(stereo 2)" -c:a libvorbis -q:a 3 "${exact[@]}" vorbis.ogg
run ff -f lavfi -i "$(stereo 2 44100)" -c:a aac -b:a 96k "${exact[@]}" audio_44100.m4a
run ff -f lavfi -i "$(mono 2 22050)" -c:a pcm_s16le "${exact[@]}" mono.wav
# One sample a second: shorter than any resampling filter.
run ff -f lavfi -i "aevalsrc=0.5*sin(t):s=1:d=10:c=mono" -c:a pcm_s16le "${exact[@]}" one_hz.wav
# Converted audio: 5.1 AAC, whose 1024-sample chunks last no whole number of microseconds.
run ff -f lavfi -i "aevalsrc=sin(200*2*PI*t)|sin(300*2*PI*t)|sin(400*2*PI*t)|0.3*sin(50*2*PI*t)|sin(500*2*PI*t)|sin(600*2*PI*t):s=48000:d=1.5:c=5.1" \
  -c:a aac -b:a 192k "${exact[@]}" aac_51.m4a

# Subtitles.
iconv -f UTF-8 -t CP1251 "$tmp/text.srt" > srt_cp1251.srt
iconv -f UTF-8 -t CP1251 "$tmp/text.ass" > ass_cp1251.ass
# MicroDVD at 25 frames a second; its last line states no end ({200}{}).
printf '{1}{1}25\n{25}{75}First line\n{200}{}No end\n' > microdvd.sub
run ff -f lavfi -i "$(video 3)" -i "$tmp/text.srt" -map 0:v -map 1:s "${x264[@]}" -c:s mov_text \
  -metadata:s:s:0 language=rus "${exact[@]}" mov_text.mp4
run "$maker" dvbsub dvbsub.ts 720 576
run "$maker" dvdsub dvdsub.mkv
run "$maker" pgs pgs.sup

# Many streams of every kind in one file, for hosts that read them in parallel.
run ff -f lavfi -i "$(video 2)" -f lavfi -i "$(video 2 10 176x144)" -f lavfi -i "$(video 2 30 160x120)" \
  -f lavfi -i "$(stereo 2)" -f lavfi -i "$(mono 2 44100)" -i "$tmp/text.srt" \
  -map 0:v -map 1:v -map 2:v -map 3:a -map 4:a -map 5:s \
  -c:v:0 libx264 -preset veryfast -bf:v:0 2 -g:v:0 25 -pix_fmt:v:0 yuv420p -x264-params threads=1 \
  -c:v:1 mpeg4 -q:v 5 -c:v:2 mjpeg -q:v 5 -pix_fmt:v:2 yuvj420p -c:a:0 aac -c:a:1 flac -sample_fmt:a:1 s16 -c:s srt \
  "${exact[@]}" multi_stream.mkv

# A stream that is no media: an attachment next to the audio.
run ff -f lavfi -i "$(stereo 1)" -c:a flac -sample_fmt s16 -attach "$tmp/note.txt" -metadata:s:t mimetype=text/plain \
  "${exact[@]}" attachment.mkv

# Damage sources: the index at the front, so that a cut keeps the file openable.
run ff -f lavfi -i "$(video 3)" -f lavfi -i "$(stereo 3)" "${x264[@]}" -c:a aac -movflags +faststart \
  "${exact[@]}" "$tmp/whole.mp4"

# Audio timelines and formats: 24-bit FLAC, ALAC, a jump of one second in the
# audio's time stamps, audio that starts a second after the video, nine
# interleaved channels, and files of another writer (GStreamer).
run ff -f lavfi -i "$(stereo 2)" -c:a flac -sample_fmt s32 "${exact[@]}" flac_24.flac
run ff -f lavfi -i "$(stereo 2 44100)" -c:a alac "${exact[@]}" alac.m4a
run ff -f lavfi -i "$(stereo 3)" -af "asetpts='PTS+if(gte(PTS*TB,1),1/TB,0)'" -c:a pcm_s16le "${exact[@]}" \
  audio_gap.mkv
run ff -f lavfi -i "$(video 3)" -f lavfi -i "$(stereo 2)" -af asetpts=PTS+1/TB "${x264[@]}" -c:a flac \
  "${exact[@]}" late_audio.mkv
# Stereo, then mono, then stereo again in one MP3 stream, as where programmes
# of a broadcast meet.
channel_change() {
  local mp3=(-c:a libmp3lame -b:a 128k -write_xing 0 "${exact[@]}")
  ff -f lavfi -i "$(stereo 1)" "${mp3[@]}" "$tmp/stereo.mp3"
  ff -f lavfi -i "$(mono 1)" "${mp3[@]}" "$tmp/mono.mp3"
  cat "$tmp/stereo.mp3" "$tmp/mono.mp3" "$tmp/stereo.mp3" > channel_change.mp3
}
run channel_change
# 44.1 kHz, then 48 kHz in one ADTS stream.
rate_change() {
  ff -f lavfi -i "$(stereo 1 44100)" -c:a aac -b:a 96k "${exact[@]}" "$tmp/rate_44100.aac"
  ff -f lavfi -i "$(stereo 1 48000)" -c:a aac -b:a 96k "${exact[@]}" "$tmp/rate_48000.aac"
  cat "$tmp/rate_44100.aac" "$tmp/rate_48000.aac" > rate_change.aac
}
run rate_change
nine="sin(100*2*PI*t)|sin(200*2*PI*t)|sin(300*2*PI*t)|sin(400*2*PI*t)|sin(500*2*PI*t)|sin(600*2*PI*t)|sin(700*2*PI*t)|sin(800*2*PI*t)|sin(900*2*PI*t)"
run ff -f lavfi -i "aevalsrc=$nine:s=48000:d=1:c=FL+FR+FC+LFE+BL+BR+FLC+FRC+BC" -c:a pcm_s16le "${exact[@]}" pcm_9ch.wav
# Channels in no named order: 24 (FFmpeg names 22.2 only when asked) and 64,
# for which FFmpeg has no named layout at all.
tones() { local i e=""; for ((i = 0; i < $1; i++)); do e+="${e:+|}0.5*sin($((100 + 40 * i))*2*PI*t)"; done; echo "$e"; }
run ff -f lavfi -i "aevalsrc=$(tones 24):s=16000:d=0.5" -c:a pcm_s16le "${exact[@]}" pcm_24ch.wav
run ff -f lavfi -i "aevalsrc=$(tones 64):s=16000:d=0.5" -c:a pcm_s16le "${exact[@]}" pcm_64ch.wav
# A planar codec with more channels than a chunk has planes.
run ff -f lavfi -i "aevalsrc=$(tones 24):s=48000:d=0.5" -c:a libopus -mapping_family 255 -b:a 768k -page_duration 20000 "${exact[@]}" opus_24ch.ogg
gst_tone="audiotestsrc num-buffers=94 samplesperbuffer=1024 freq=440 ! audio/x-raw,rate=48000,channels=2 ! audioconvert"
run gst-launch-1.0 -q $gst_tone ! vorbisenc ! oggmux ! filesink location=gst_vorbis.ogg
run gst-launch-1.0 -q $gst_tone ! flacenc ! matroskamux ! filesink location=gst_flac.mka
# Millisecond stamps off the sample count, for seeks: Vorbis in Matroska
# (packets span whole quarters of the short block) and WMA in ASF (whole
# frames of 2048 samples), both of GStreamer.
gst_mono="audiotestsrc num-buffers=60 samplesperbuffer=2048 freq=440 ! audio/x-raw,rate=48000,channels=1 ! audioconvert"
run gst-launch-1.0 -q $gst_mono ! vorbisenc ! matroskamux ! filesink location=gst_vorbis.mka
run gst-launch-1.0 -q $gst_mono ! avenc_wmav2 ! asfmux ! filesink location=gst_wma.wma
# Two audio tracks of GStreamer's Matroska: its cues index the first track only.
run gst-launch-1.0 -q matroskamux name=m ! filesink location=gst_two_audio.mka \
  audiotestsrc num-buffers=94 samplesperbuffer=1024 freq=440 ! audio/x-raw,rate=48000,channels=1 ! audioconvert ! vorbisenc ! m. \
  audiotestsrc num-buffers=94 samplesperbuffer=1024 freq=660 ! audio/x-raw,rate=48000,channels=1 ! audioconvert ! opusenc ! m.
# MP3 in AVI, of GStreamer: its stream header's time scale is damaged in tests.
run gst-launch-1.0 -q audiotestsrc num-buffers=40 samplesperbuffer=1152 freq=440 ! audio/x-raw,rate=22050,channels=1 \
  ! audioconvert ! lamemp3enc ! avimux ! filesink location=gst_mp3.avi
# MP3 at the lowest bit rates, whose frames take their data from the most
# frames back: 32 kbit/s at 48 kHz (9 frames), 8 kbit/s at 24 kHz stereo
# (85 frames), of GStreamer.
gst_mp3_low() {
  gst-launch-1.0 -q audiotestsrc num-buffers=150 samplesperbuffer=1152 freq=440 ! audio/x-raw,rate=48000,channels=2 \
    ! lamemp3enc target=bitrate bitrate=32 cbr=true ! audio/mpeg,rate=48000 ! filesink location=gst_mp3_32k.mp3
  gst-launch-1.0 -q audiotestsrc num-buffers=150 samplesperbuffer=576 freq=440 ! audio/x-raw,rate=24000,channels=2 \
    ! lamemp3enc target=bitrate bitrate=8 cbr=true ! audio/mpeg,rate=24000 ! filesink location=gst_mp3_8k.mp3
}
run gst_mp3_low
# GStreamer's MP4 of MPEG-4 beside a 6.3 s WAV's AAC: the video track comes
# out sizeless, every picture at one time; the audio is whole.
gst_mp4_broken_video() {
  ff -f lavfi -i "sine=frequency=440:sample_rate=32000:duration=6.332" -ac 2 -c:a pcm_s16le "$tmp/sine_6s.wav"
  gst-launch-1.0 -q videotestsrc num-buffers=158 pattern=ball ! video/x-raw,width=160,height=120,framerate=25/1 \
    ! avenc_mpeg4 ! mp4mux name=mux ! filesink location=gst_mp4_broken_video.mp4 \
    filesrc location="$tmp/sine_6s.wav" ! wavparse ! audioconvert ! audioresample ! avenc_aac ! aacparse ! mux.
}
run gst_mp4_broken_video
# Codecs that decode on frame threads, in packets of 0.1-1 s: WavPack (float)
# of the tool, put into Matroska by mkvmerge, WavPack of GStreamer, TTA (whose
# frames last 1.045 s).
wavpack_tool() {
  ff -f lavfi -i "$(stereo 2 44100)" -c:a wavpack -frame_size 4410 "${exact[@]}" wavpack.wv
  mkvmerge -q -o mkvmerge_wavpack.mka wavpack.wv
}
run wavpack_tool
run gst-launch-1.0 -q audiotestsrc num-buffers=150 samplesperbuffer=1024 freq=440 ! audio/x-raw,rate=48000,channels=2 \
  ! audioconvert ! wavpackenc ! filesink location=gst_wavpack.wv
run ff -f lavfi -i "$(mono 14 8000)" -c:a tta "${exact[@]}" tta.tta
# Opus, whose codec drops its pre-skip at the start and again after every
# seek: a sweep, so that a position shows in the samples; Ogg keeps times in
# samples, WebM in milliseconds (the codec delay as a negative first time).
sweep="aevalsrc=0.5*sin(2*PI*(200*t+150*t*t))|0.5*sin(2*PI*(300*t+100*t*t)):s=48000:d=3:c=stereo"
run ff -f lavfi -i "$sweep" -c:a libopus -b:a 96k "${exact[@]}" opus_sweep.ogg
run ff -f lavfi -i "$sweep" -c:a libopus -b:a 96k "${exact[@]}" opus_sweep.webm
# GStreamer's own noise has no seed: the noise comes from a seeded source, so
# that every machine makes the same files.
gst_opus() {
  local noise="$tmp/gst_opus_noise.wav"
  ff -f lavfi -i "anoisesrc=color=pink:r=48000:seed=1:d=3.008" -ac 2 -c:a pcm_s16le "${exact[@]}" "$noise"
  local src="filesrc location=$noise ! wavparse ! audioconvert"
  gst-launch-1.0 -q $src ! opusenc bitrate=96000 ! oggmux ! filesink location=gst_opus.ogg
  gst-launch-1.0 -q $src ! opusenc bitrate=96000 ! webmmux ! filesink location=gst_opus.webm
}
run gst_opus
# MPEG-1 layer II in a transport stream of GStreamer, whose stream type names
# MPEG audio of any layer.
run gst-launch-1.0 -q audiotestsrc num-buffers=200 samplesperbuffer=1152 freq=440 ! audio/x-raw,rate=48000,channels=2 \
  ! audioconvert ! twolamemp2enc ! mpegaudioparse ! mpegtsmux ! filesink location=gst_mp2.ts

# Claims that lie. A VBR MP3 without a header, whose loud start makes the
# demuxer's bitrate guess of its duration short; AAC at 22 kHz in TS and MP3 in
# FLV, which state their last packet's start as their end; FLAC from -1.5 s
# that Matroska states to end at 1.5 s; a Vorbis file of 100 samples (oggenc)
# whose one frame starts after its stated end.
vbr_noxing() {
  ff -f lavfi -i "anoisesrc=d=0.5:a=0.8:r=48000:seed=1" -f lavfi -i "aevalsrc=0.01*sin(440*2*PI*t):s=48000:d=3.5" \
    -filter_complex "[0][1]concat=n=2:v=0:a=1" -c:a libmp3lame -q:a 2 -write_xing 0 "${exact[@]}" vbr_noxing.mp3
}
run vbr_noxing
run ff -f lavfi -i "$(stereo 1 22050)" -c:a aac -b:a 64k "${exact[@]}" aac_22k.ts
run ff -f lavfi -i "$(stereo 1 44100)" -c:a libmp3lame -b:a 128k "${exact[@]}" mp3.flv
run ff -f lavfi -i "$(stereo 3)" -c:a flac -sample_fmt s16 -output_ts_offset -1.5 -avoid_negative_ts disabled \
  "${exact[@]}" flac_negative.mka
oggenc_tiny() {
  ff -f lavfi -i "$(mono 1 44100)" -af atrim=end_sample=100 -c:a pcm_s16le "${exact[@]}" "$tmp/tiny.wav"
  oggenc -Q -o oggenc_100.ogg "$tmp/tiny.wav"
}
run oggenc_tiny
# 5.1 Vorbis of oggenc whose chirps switch block sizes: Ogg stamps the short
# block after a long one at a page start as short, 448 samples after where the
# codec's samples put it.
oggenc_51() {
  ff -f lavfi -i "aevalsrc=sgn(sin(1864*2*PI*t*(1+t)))*0.4|sin(2604*2*PI*t*(1+t))*0.4|asin(sin(631*2*PI*t*(1+t)))*0.3|sin(969*2*PI*t*(1+t))*0.4|sin(1582*2*PI*t*(1+t))*0.4|sgn(sin(3375*2*PI*t*(1+t)))*0.4:s=48000:d=1.2:c=5.1" \
    -c:a pcm_s16le "${exact[@]}" "$tmp/chirps_51.wav"
  oggenc -Q -o oggenc_51.ogg "$tmp/chirps_51.wav"
}
run oggenc_51
# GSM in WAV of sox, whose padding byte after the data the demuxer reads as a last packet.
run sox -R -n -r 8000 -c 1 -e gsm-full-rate sox_gsm.wav synth 1 sine 440
# Unsigned 8-bit samples with a gap of a second, whose silence is 0x80.
run ff -f lavfi -i "$(stereo 2)" -af "asetpts='PTS+if(gte(PTS*TB,1),1/TB,0)'" -c:a pcm_u8 "${exact[@]}" \
  u8_gap.mkv
# A gap of 0.3 s, under the old half-second tolerance, next to a video.
run ff -f lavfi -i "$(video 3)" -f lavfi -i "$(stereo 3)" -af "asetpts='PTS+if(gte(PTS*TB,1),0.3/TB,0)'" \
  "${x264[@]}" -c:a pcm_s16le "${exact[@]}" audio_gap_300ms.mkv
# Two VBR MP3 files of lame without a header (-t), joined with cat: noise,
# whose bitrate makes the demuxer guess 6 s for the whole, then a tone.
lame_joined() {
  ff -f lavfi -i "anoisesrc=d=4:a=0.5:r=44100:seed=1" -ac 2 -c:a pcm_s16le "${exact[@]}" "$tmp/noise.wav"
  ff -f lavfi -i "$(stereo 4 44100)" -c:a pcm_s16le "${exact[@]}" "$tmp/tone.wav"
  lame --quiet -t -V 2 "$tmp/noise.wav" "$tmp/noise.mp3"
  lame --quiet -t -V 2 "$tmp/tone.wav" "$tmp/tone.mp3"
  cat "$tmp/noise.mp3" "$tmp/tone.mp3" > lame_joined.mp3
}
run lame_joined
run ff -f lavfi -i "$(stereo 2 44100)" -c:a libmp3lame -b:a 128k "${exact[@]}" "$tmp/mp3_2s.flv"
# Two glides, so that a stretch out of order shows in the samples.
run ff -f lavfi -i "aevalsrc=0.5*sin(2*PI*(200+300*t)*t)|0.5*sin(2*PI*(500-100*t)*t):s=44100:d=3:c=stereo" \
  -c:a libmp3lame -b:a 128k "${exact[@]}" "$tmp/mp3_glide.flv"
run ff -f lavfi -i "$(stereo 2)" -c:a flac -sample_fmt s16 "${exact[@]}" "$tmp/flac_2s.mka"
# Audio of other encoders put into Matroska by mkvmerge, for seeks: LAME's
# MP3, oggenc's lowest-quality Vorbis stretched by --sync, its 5.1, and opusenc's Opus.
mkvmerge_audio() {
  ff -f lavfi -i "$(stereo 3 44100)" -c:a pcm_s16le "$tmp/tone_44100.wav"
  lame --quiet -b 128 "$tmp/tone_44100.wav" "$tmp/lame.mp3"
  mkvmerge -q -o lame.mka "$tmp/lame.mp3"
  oggenc -Q -q -1 -o "$tmp/low.ogg" "$tmp/tone_44100.wav"
  mkvmerge -q -o oggenc_sync.mka --sync 0:0,1001/1000 "$tmp/low.ogg"
  # oggenc's 5.1 at 11025 Hz: mkvmerge stamps the packets of the first Ogg
  # page a quarter of the short block later than those after it.
  ff -f lavfi -i "sine=frequency=300:sample_rate=11025:duration=3" -filter_complex \
    "[0]asplit=6[a][b][c][d][e][f];[a][b][c][d][e][f]join=inputs=6:channel_layout=5.1[o]" -map "[o]" \
    -c:a pcm_s16le "$tmp/six_11k.wav"
  oggenc -Q -o "$tmp/six_11k.ogg" "$tmp/six_11k.wav"
  mkvmerge -q -o oggenc_11k_51.mka "$tmp/six_11k.ogg"
  # opusenc from 22050 Hz: mkvmerge's time base is that rate's sample, the
  # pre-skip rounds to it, and the first sample lies between two of 48 kHz.
  ff -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=3" -f lavfi \
    -i "sine=frequency=660:sample_rate=22050:duration=3" -filter_complex \
    "[0][1]join=inputs=2:channel_layout=stereo[o]" -map "[o]" -c:a pcm_s16le "$tmp/stereo_22k.wav"
  opusenc --quiet --serial 6 "$tmp/stereo_22k.wav" "$tmp/stereo_22k.opus"
  mkvmerge -q -o opusenc_22k.mka "$tmp/stereo_22k.opus"
  mkvmerge -q -o opusenc_22k_sync.mka --sync 0:40,1001/1000 "$tmp/stereo_22k.opus"
  # AC-3, whose decoder states no frame size, stamped to the millisecond.
  ff -f lavfi -i "$(stereo 3 44100)" -c:a ac3 "${exact[@]}" "$tmp/tone.ac3"
  mkvmerge -q --timestamp-scale 1000000 -o mkvmerge_ac3.mka "$tmp/tone.ac3"
}
run mkvmerge_audio
# GStreamer Matroska of video, Vorbis and SRT: a subtitle stream open next to
# the audio must not change the audio after a seek.
gst_av_subs() {
  printf '1\n00:00:00,500 --> 00:00:01,500\none\n\n2\n00:00:02,800 --> 00:00:03,600\ntwo\n\n3\n00:00:04,000 --> 00:00:04,800\nthree\n' \
    > "$tmp/seek.srt"
  gst-launch-1.0 -q videotestsrc num-buffers=125 ! video/x-raw,width=160,height=120,framerate=25/1 ! vp8enc \
    ! matroskamux name=mux ! filesink location=gst_av_subs.mkv \
    audiotestsrc num-buffers=250 samplesperbuffer=960 ! audio/x-raw,rate=48000,channels=2 ! vorbisenc ! mux. \
    filesrc location="$tmp/seek.srt" ! subparse ! mux.
}
run gst_av_subs
# MP2 beside HEVC video in TS: a seek lands on the video's key frame, some
# audio packets before where the audio alone would start.
run gst-launch-1.0 -q videotestsrc num-buffers=100 ! video/x-raw,format=I420,width=160,height=120,framerate=25/1 \
  ! x265enc key-int-max=25 speed-preset=ultrafast ! h265parse ! mpegtsmux name=mux ! filesink location=gst_hevc_mp2.ts \
  audiotestsrc num-buffers=100 samplesperbuffer=1764 wave=saw ! audio/x-raw,rate=44100,channels=2 \
  ! twolamemp2enc ! mpegaudioparse ! mux.

for pid in "${pids[@]}"; do
  wait "$pid" || jobs_failed=1
done
[ "$jobs_failed" = 0 ] || { echo "making the test media failed" >&2; exit 1; }

# One audio tag stamped 5 s late among those of a 2 s FLV.
"$maker" late_tag "$tmp/mp3_2s.flv" late_audio_tag.flv audio 20 5000
# 2 s of FLAC whose header claims 16.6 days.
"$maker" claim_duration "$tmp/flac_2s.mka" flac_claimed.mka 1434000

"$maker" truncate "$tmp/whole.mp4" truncated.mp4 60
# Video, audio and subtitles of one file, as another muxer writes them.
mkvmerge -q -o avs.mkv "$tmp/whole.mp4" --language 0:eng "$tmp/text.srt"
"$maker" corrupt mpeg2.ts corrupt.ts
# Cut right after the index: nothing of the data is left to seek to.
"$maker" truncate "$tmp/whole.mp4" truncated_head.mp4 4
"$maker" late_tag "$tmp/late_tag_source.flv" late_video_tag.flv video 20 5000
# The same tags undamaged; tests stamp its first picture late themselves.
cp "$tmp/late_tag_source.flv" video_tags.flv
# Tags out of place at the start: the first packet is not the stream's earliest
# (the key picture's tag after the next one's; the 31st MP3 frame first).
"$maker" swap_tags "$tmp/late_tag_source.flv" swapped_tags.flv video 0 1
"$maker" swap_tags "$tmp/mp3_2s.flv" swapped_audio_tags.flv audio 0 30
# The same packets in Matroska, in the order mkvmerge keeps.
mkvmerge -q -o swapped_tags.mkv swapped_tags.flv
mkvmerge -q -o swapped_audio_tags.mka swapped_audio_tags.flv
# 24 MP3 tags (0.63 s) from 1.04 s on sent twice: the times run back there and
# stay behind the samples; in Matroska by mkvmerge, which keeps the times.
"$maker" repeat_tags "$tmp/mp3_glide.flv" repeated_audio_tags.flv audio 40 24
mkvmerge -q -o repeated_audio_tags.mka repeated_audio_tags.flv
# A 2 s clip whose header claims 1000 hours.
"$maker" claim_duration gap.mkv claimed_1000h.mkv 3600000

# Subtitles in containers, from several writers. Markup, a line with a comma
# and a break, and a line that is still showing at 3.5 s, where a seek lands
# after its packet (key frames every second).
cat > "$tmp/rich.srt" <<'EOF'
1
00:00:00,500 --> 00:00:01,000
<i>Курсив</i> и обычный

2
00:00:01,200 --> 00:00:04,500
Долгая строка,
на две строки

3
00:00:05,000 --> 00:00:05,750
<b>Last</b> & "quoted"
EOF
sed -n '1,/^\[Events\]/p' "$tmp/text.ass" > "$tmp/rich.ass"
cat >> "$tmp/rich.ass" <<'EOF'
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: 0,0:00:00.50,0:00:01.00,Default,,0,0,0,,{\i1}Курсив{\i0} и обычный
Dialogue: 0,0:00:01.20,0:00:04.50,Default,,0,0,0,,Долгая строка,\Nна две строки
Dialogue: 0,0:00:05.00,0:00:05.75,Default,,0,0,0,,{\b1}Last{\b0} & "quoted"
EOF
ff -f lavfi -i "$(video 6)" "${x264[@]}" "${exact[@]}" "$tmp/video6.mp4"
pids=()
run ff -i "$tmp/video6.mp4" -i "$tmp/rich.srt" -map 0:v -map 1:s -c:v copy -c:s srt "${exact[@]}" srt.mkv
run ff -i "$tmp/video6.mp4" -i "$tmp/rich.ass" -map 0:v -map 1:s -c:v copy -c:s ass "${exact[@]}" ass.mkv
# Every stream starts at 0.5 s on the file's clock.
run ff -i "$tmp/video6.mp4" -i "$tmp/rich.srt" -map 0:v -map 1:s -c:v copy -c:s srt -output_ts_offset 0.5 \
  "${exact[@]}" late_subs.mkv
# Another writer: SRT and ASS tracks next to the video, written by mkvmerge.
run mkvmerge -q -o mkvmerge_subs.mkv "$tmp/video6.mp4" --sub-charset 0:UTF-8 "$tmp/rich.srt" \
  --sub-charset 0:UTF-8 "$tmp/rich.ass"
for pid in "${pids[@]}"; do
  wait "$pid" || jobs_failed=1
done
[ "$jobs_failed" = 0 ] || { echo "making the subtitle media failed" >&2; exit 1; }
# DVB subtitles of an HD broadcast: placed on a display of their own.
"$maker" dvbsub dvbsub_hd.ts 1920 1080
# Lossless audio in Matroska stamped to the millisecond by the ffmpeg tool:
# 0.5 ms off the samples, in packets of one length.
chirp="aevalsrc=0.5*sin(2*PI*(200+600*t)*t)|0.3*sin(2*PI*(300+300*t)*t):s=44100:d=3:c=stereo"
ff -f lavfi -i "$chirp" -c:a flac -sample_fmt s16 "${exact[@]}" flac_ms.mka
ff -f lavfi -i "$chirp" -c:a pcm_s16le "${exact[@]}" pcm_ms.mka
# MS-ADPCM in WAV, where the reader seeks by the header's byte rate: sox's
# is rounded, the ffmpeg tool's twice the real one. A sweep, so that a shift
# of whole periods shows.
sox -R -n -r 22050 -c 2 -e ms-adpcm sox_adpcm_ms.wav synth 3 sine 200-2000 sine 330
ff -f lavfi -i "aevalsrc=0.5*sin(2*PI*(200+600*t)*t):s=16000:d=3:c=mono" -c:a adpcm_ms "${exact[@]}" adpcm_ms.wav
# 5.1 PCM of 24 bits in WAV (sox): the reader cuts packets of 227 samples
# from the start and, after a seek, from the sample sought.
sox -R -n -r 48000 -c 6 -b 24 sox_51_s24.wav synth 2.6 sine 200-2000 sine 330 square 440 sine 550 triangle 660 sine 100 gain -6
# Codecs whose state keeps a difference after a flush for good: GSM of a
# square wave (sox), G.726 of a sweep and QuickTime IMA ADPCM (the ffmpeg tool).
sox -R -n -r 8000 -c 1 -e gsm-full-rate sox_gsm_square.wav synth 6 square 300 gain -6
# MP3 at 16 kHz of the lame tool: its encoder delay (1105 samples) is longer
# than a frame (576), so the skip goes on into the second packet.
sox -R -n -r 16000 -c 1 -b 16 "$tmp/sine16k.wav" synth 2 sine 440 gain -6
lame --quiet -b 96 "$tmp/sine16k.wav" lame_16k.mp3
sweep8k="aevalsrc=0.4*asin(sin(2*PI*(150+25*t)*t)):s=8000:d=6:c=mono"
ff -f lavfi -i "$sweep8k" -c:a g726 -b:a 24k "${exact[@]}" g726.wav
ff -f lavfi -i "$sweep8k" -c:a adpcm_ima_qt "${exact[@]}" adpcm_ima_qt.mov
# Vorbis of the ffmpeg tool in WebM, whose millisecond stamps lie half a
# quarter of the short block off the sample count at places.
sox -R -n -r 48000 -c 1 -b 16 "$tmp/square.wav" synth 2.6 square 300 gain -3
ff -i "$tmp/square.wav" -c:a libvorbis -q:a 1 "${exact[@]}" vorbis_tool.webm
# Speex in Ogg of speexenc, 59 packets to a page: libavformat times the
# packets after a seek by whole packets off.
sox -R -n -r 16000 -c 1 -b 16 "$tmp/speech.wav" synth 3.5 sine 200-3000 sine 300 gain -6
speexenc --quiet "$tmp/speech.wav" speexenc.spx
# Damaged subtitle files.
"$maker" corrupt dvbsub.ts corrupt_dvbsub.ts
"$maker" corrupt pgs.sup corrupt_pgs.sup
"$maker" truncate srt.mkv truncated_srt.mkv 70
rm -rf "$tmp"

# Every file the manifest names must have been made.
grep -v '^#' "$manifest" | while IFS=$'\t' read -r file _; do
  [ -s "$file" ] || { echo "missing test media file $file" >&2; exit 1; }
done
cp "$manifest" manifest.tsv
echo "$stamp_value" > stamp
echo "test media made in $out"

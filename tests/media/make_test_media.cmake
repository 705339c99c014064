# Writes the test media corpus into OUT with the ffmpeg tool FFMPEG.
# Every clip but long.mpg and long.mp4 (12 s each) and dense.mp4 (30 s) is
# 3 s of testsrc2 picture (160x120, 25 fps, a key frame each second) and/or
# a 440 Hz sine, so a seek to the middle lands between key frames. Run by the
# test_media target; regenerates everything each run.
cmake_minimum_required(VERSION 3.25)
if(NOT FFMPEG OR NOT OUT)
  message(FATAL_ERROR "make_test_media.cmake needs -DFFMPEG=<tool> -DOUT=<dir>")
endif()
file(MAKE_DIRECTORY ${OUT})

set(video -f lavfi -i testsrc2=size=160x120:rate=25:duration=3)
set(audio -f lavfi -i sine=frequency=440:sample_rate=44100:duration=3)
set(gop -g 25 -keyint_min 25)

function(make name)
  execute_process(
    COMMAND ${FFMPEG} -hide_banner -loglevel error -nostdin -y ${ARGN} ${OUT}/${name}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ffmpeg failed (${rc}) making ${name}")
  endif()
endfunction()

make(clip.mpg ${video} ${audio} -c:v mpeg1video ${gop} -b:v 400k -c:a mp2 -b:a 128k -f mpeg)
# Large enough (about 4 MB) that the parser is still reading it, well past
# what it reads ahead while opening, when playback has begun: a fault of the
# medium can strike in the middle of playback.
make(long.mpg -f lavfi -i testsrc2=size=160x120:rate=25:duration=12
     -f lavfi -i sine=frequency=440:sample_rate=44100:duration=12
     -c:v mpeg1video ${gop} -b:v 2500k -minrate 2500k -maxrate 2500k -bufsize 1000k
     -c:a mp2 -b:a 128k -f mpeg)
make(clip.ts ${video} ${audio} -c:v libx264 ${gop} -pix_fmt yuv420p -c:a aac -b:a 96k -f mpegts)
make(clip.avi ${video} ${audio} -c:v mpeg4 ${gop} -c:a libmp3lame -b:a 96k)
make(clip.mp4 ${video} ${audio} -c:v libx264 ${gop} -pix_fmt yuv420p -c:a aac -b:a 96k)
make(clip.mkv ${video} ${audio} -c:v libvpx ${gop} -b:v 300k -c:a libvorbis)
make(tone.wav ${audio} -ac 2 -c:a pcm_s16le)
make(tone.mp3 ${audio} -c:a libmp3lame -b:a 128k)
make(video_only.mp4 ${video} -c:v libx264 ${gop} -pix_fmt yuv420p)
make(audio_only.m4a ${audio} -c:a aac -b:a 96k)
# 12 s of both: long enough for the window's 5 s seek keys to show their step.
make(long.mp4 -f lavfi -i testsrc2=size=160x120:rate=25:duration=12 -f lavfi -i sine=frequency=440:sample_rate=44100:duration=12
     -c:v libx264 ${gop} -pix_fmt yuv420p -c:a aac -b:a 64k)
# long.mp4 with its index (moov) first, as a file made for streaming: a
# parser reads it from the start on and never looks at the end.
make(streamed.mp4 -f lavfi -i testsrc2=size=160x120:rate=25:duration=12 -f lavfi -i sine=frequency=440:sample_rate=44100:duration=12
     -c:v libx264 ${gop} -pix_fmt yuv420p -c:a aac -b:a 64k -movflags +faststart)
# 6 s of picture and two audio tracks, English at 440 Hz (the default) and
# French at 880 Hz titled "French": the window's Audio menu switches them.
make(two_tones.mkv -f lavfi -i testsrc2=size=160x120:rate=25:duration=6
     -f lavfi -i sine=frequency=440:sample_rate=48000:duration=6
     -f lavfi -i sine=frequency=880:sample_rate=48000:duration=6
     -map 0:v -map 1:a -map 2:a -c:v libx264 ${gop} -pix_fmt yuv420p -c:a aac -b:a 64k
     -metadata:s:a:0 language=eng -metadata:s:a:1 language=fra -metadata:s:a:1 title=French
     -disposition:a:0 default -disposition:a:1 0)

# Subtitles: 7 s of picture and sound with two SubRip tracks, English
# "Hello" from 1 to 3 s (the default) and French "Bonjour" from 4 to 6 s,
# and an attached "font" (bytes a font renderer would refuse, for the
# parser to pass on); the same English line as mov_text in an MP4.
file(WRITE ${OUT}/hello.srt "1\n00:00:01,000 --> 00:00:03,000\nHello\n\n")
file(WRITE ${OUT}/bonjour.srt "1\n00:00:04,000 --> 00:00:06,000\nBonjour\n\n")
set(subclip -f lavfi -i testsrc2=size=320x240:rate=25:duration=7
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=7)
file(WRITE ${OUT}/attached.ttf "not really a font")
make(subs.mkv ${subclip} -i ${OUT}/hello.srt -i ${OUT}/bonjour.srt
     -attach ${OUT}/attached.ttf -metadata:s:t:0 mimetype=application/x-truetype-font
     -map 0:v -map 1:a -map 2:s -map 3:s -c:v libx264 ${gop} -pix_fmt yuv420p -c:a aac -b:a 64k -c:s srt
     -metadata:s:s:0 language=eng -metadata:s:s:1 language=fra -metadata:s:s:1 title=French
     -disposition:s:0 default -disposition:s:1 0)
# A French SubRip track in Latin-1 (not UTF-8, which the container's
# SubRip tracks should be): the player converts it as it does a file beside
# the media. The bytes are written as they are (string(ASCII) makes one
# byte of each code); the track copies them.
string(ASCII 233 e_acute)
string(ASCII 231 c_cedilla)
string(ASCII 224 a_grave)
string(ASCII 235 e_diaeresis)
file(WRITE ${OUT}/latin1.srt
     "1\n00:00:01,000 --> 00:00:03,000\nCaf${e_acute} d${e_acute}j${a_grave} vu, ${c_cedilla}a va tr${e_acute}s bien\n\n"
     "2\n00:00:04,000 --> 00:00:06,000\n${a_grave} No${e_diaeresis}l, d${e_acute}j${a_grave}\n\n")
make(latin1_track.mkv ${subclip} -i ${OUT}/latin1.srt -map 0:v -map 1:a -map 2:s -c:v libx264 ${gop} -pix_fmt yuv420p
     -c:a aac -b:a 64k -c:s copy -metadata:s:s:0 language=fra -disposition:s:0 default)
make(subs.mp4 ${subclip} -i ${OUT}/hello.srt -map 0:v -map 1:a -map 2:s -c:v libx264 ${gop} -pix_fmt yuv420p
     -c:a aac -b:a 64k -c:s mov_text -metadata:s:s:0 language=eng -disposition:s:0 default)

# 30 s of 100 pictures a second, video only: far more packets than the
# parser queues ahead (seconds of them), so that on the clock its reads of
# the file stay close to the picture shown and a change to the file's later
# part strikes while it plays.
make(dense.mp4 -f lavfi -i testsrc2=size=160x120:rate=100:duration=30
     -c:v libx264 -g 100 -keyint_min 100 -pix_fmt yuv420p)

# Not media at all: no demuxer may claim it.
file(WRITE ${OUT}/bad.mpg
  "This is a plain text file with an .mpg name; it holds no media at all.\n")

# The first 60 % of clip.mpg: the demuxer must deliver what is there and end.
file(SIZE ${OUT}/clip.mpg size)
math(EXPR keep "${size} * 6 / 10")
execute_process(COMMAND head -c ${keep} ${OUT}/clip.mpg
  OUTPUT_FILE ${OUT}/truncated.mpg RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not write truncated.mpg")
endif()

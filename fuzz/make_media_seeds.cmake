# Writes the playback fuzzer's seed media into OUT with the ffmpeg tool
# FFMPEG: a fraction of a second of a tiny picture and/or tone in each
# container the player meets, each once with an even size (played plain)
# and once with one byte more (odd: played through the compressed copy).
cmake_minimum_required(VERSION 3.25)
if(NOT FFMPEG OR NOT OUT)
  message(FATAL_ERROR "make_media_seeds.cmake needs -DFFMPEG=<tool> -DOUT=<dir>")
endif()
file(MAKE_DIRECTORY ${OUT})

set(video -f lavfi -i testsrc2=size=32x24:rate=25:duration=0.4)
set(audio -f lavfi -i sine=frequency=440:sample_rate=22050:duration=0.4)

function(make name)
  execute_process(
    COMMAND ${FFMPEG} -hide_banner -loglevel error -nostdin -y ${ARGN} ${OUT}/${name}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ffmpeg failed (${rc}) making ${name}")
  endif()
  file(SIZE ${OUT}/${name} size)
  math(EXPR odd "${size} % 2")
  if(odd)
    file(APPEND ${OUT}/${name} "\n")  # even: the plain path
  endif()
  file(COPY_FILE ${OUT}/${name} ${OUT}/${name}.z)
  file(APPEND ${OUT}/${name}.z "\n")  # odd: the compressed path
endfunction()

make(clip.mpg ${video} ${audio} -c:v mpeg1video -g 5 -c:a mp2 -b:a 32k -f mpeg)
make(clip.ts ${video} ${audio} -c:v libx264 -g 5 -pix_fmt yuv420p -c:a aac -b:a 16k -f mpegts)
make(clip.avi ${video} ${audio} -c:v mpeg4 -g 5 -c:a libmp3lame -b:a 16k)
make(clip.mp4 ${video} ${audio} -c:v libx264 -g 5 -pix_fmt yuv420p -c:a aac -b:a 16k)
make(clip.mkv ${video} ${audio} -c:v libvpx -g 5 -b:v 50k -c:a libvorbis)
make(tone.wav ${audio} -c:a pcm_s16le)
make(tone.mp3 ${audio} -c:a libmp3lame -b:a 16k)

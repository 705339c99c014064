/*
 * Enters the video and audio decoders in the filter registry, each paired with a class factory for
 * its type, and leaves the subtitle decoder to its own registration function.
 */
#include "platform/ffmpeg/ffmpeg_decoders.h"

#include "platform/framework/filter_registry.h"

void RegisterFFmpegDecoders() {
  RegisterFilter(TRegFilter{CLSID_FFmpegVideoDecoder, L"FFmpeg video decoder", MERIT_NORMAL,
                            {{MEDIATYPE_Video, MEDIASUBTYPE_FFmpegPacket}}},
                 MakeClassFactory<TFFmpegVideoDecoder>());
  RegisterFilter(TRegFilter{CLSID_FFmpegAudioDecoder, L"FFmpeg audio decoder", MERIT_NORMAL,
                            {{MEDIATYPE_Audio, MEDIASUBTYPE_FFmpegPacket}}},
                 MakeClassFactory<TFFmpegAudioDecoder>());
  RegisterFFmpegSubtitleDecoder();
}

// Registration of the libavcodec decoder filters with the class registry
// and the filter registry, so that the graph builder puts them between the
// parser's packet pins and the renderers.
//
// Threads: call once at start-up (the registries lock themselves).
#pragma once

#include "platform/ffmpeg/audio_decoder.h"
#include "platform/ffmpeg/subtitle_decoder.h"
#include "platform/ffmpeg/video_decoder.h"

// Registers CLSID_FFmpegVideoDecoder for {MEDIATYPE_Video,
// MEDIASUBTYPE_FFmpegPacket} and CLSID_FFmpegAudioDecoder for
// {MEDIATYPE_Audio, MEDIASUBTYPE_FFmpegPacket}, both at MERIT_NORMAL, and
// the subtitle decoder (RegisterFFmpegSubtitleDecoder).
// Calling it again replaces the entries.
void RegisterFFmpegDecoders();

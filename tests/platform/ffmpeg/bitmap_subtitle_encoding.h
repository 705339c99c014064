// Bitmap subtitles made in the tests with libavcodec's encoders (DVD and
// DVB; FFmpeg 5.1 has no PGS encoder): one box of solid colour on a canvas
// of the picture's size, and for DVB the empty subtitle that clears it
// (DVB names no end time). Used by the decoder test and by the tool that
// muxes such a track beside a clip's picture for the window test.
//
// Threads: plain functions; no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ffmpeg/ffmpeg_ptr.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

struct TBitmapSubtitleBox {
  int CanvasWidth = 320, CanvasHeight = 240;
  int X = 110, Y = 200, Width = 100, Height = 20;  // a white box there
  int DurationMs = 2000;                           // DVD's end time
};

struct TEncodedBitmapSubtitles {
  TAVCodecParametersPtr Parameters;  // the stream's, from the encoder
  std::vector<std::uint8_t> Box;     // the box's packet
  std::vector<std::uint8_t> Clear;   // DVB only: the packet that clears it
};

// codec: AV_CODEC_ID_DVD_SUBTITLE or AV_CODEC_ID_DVB_SUBTITLE. False (with
// error set) when the encoder is missing or fails.
bool EncodeBitmapSubtitles(AVCodecID codec, const TBitmapSubtitleBox& box, TEncodedBitmapSubtitles* out,
                           std::string* error);

/*
 * Translates error codes in both directions between FFmpeg and HRESULT callers. General calls and
 * decoding have separate mappings, which share one helper that logs FFmpeg's text. The way back
 * keeps only three outcomes, so a code may not survive a round trip.
 */
#include "platform/ffmpeg/ffmpeg_error.h"

#include <cerrno>

#include "platform/dshow/errors.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace {
void LogAVError(int averror, const char* operation) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(averror, text, sizeof text);
  av_log(nullptr, AV_LOG_WARNING, "fluvora: %s: %s\n", operation ? operation : "ffmpeg", text);
}
}  // namespace

HRESULT HResultFromAVError(int averror, const char* operation) {
  if (averror >= 0) return S_OK;
  // Returning before the log call keeps a normal end of data out of the warnings. S_FALSE passes
  // SUCCEEDED, so callers must test for it explicitly.
  if (averror == AVERROR_EOF) return S_FALSE;
  LogAVError(averror, operation);
  switch (averror) {
    case AVERROR(ENOMEM):
      return E_OUTOFMEMORY;
    case AVERROR_EXIT:
      return E_ABORT;
    case AVERROR(EINVAL):
      return E_INVALIDARG;
    case AVERROR(ENOSYS):
    case AVERROR_PATCHWELCOME:
      return E_NOTIMPL;
    case AVERROR_INVALIDDATA:
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR_STREAM_NOT_FOUND:
      return VFW_E_UNSUPPORTED_STREAM;
    case AVERROR_DECODER_NOT_FOUND:
      return VFW_E_NO_DECOMPRESSOR;
    case AVERROR(EIO):
      return E_READ_FAULT;
    default:
      return E_FAIL;
  }
}

HRESULT HResultFromDecodeError(int averror, bool video) {
  // 0 has no error to log, yet it still reaches the default below and returns a failure.
  if (averror < 0) LogAVError(averror, video ? "video decoding" : "audio decoding");
  switch (averror) {
    case AVERROR(ENOMEM):
      return E_OUTOFMEMORY;
    case AVERROR(ENOSYS):
    case AVERROR_PATCHWELCOME:
      return video ? VFW_E_UNSUPPORTED_VIDEO : VFW_E_UNSUPPORTED_AUDIO;
    default:
      return video ? FLUVORA_E_UNDECODABLE_VIDEO : FLUVORA_E_UNDECODABLE_AUDIO;
  }
}

int AVErrorFromHResult(HRESULT hr) {
  if (hr == E_OUTOFMEMORY) return AVERROR(ENOMEM);
  // VFW_E_WRONG_STATE therefore comes back from HResultFromAVError as E_ABORT.
  if (hr == E_ABORT || hr == VFW_E_WRONG_STATE) return AVERROR_EXIT;
  return AVERROR(EIO);
}

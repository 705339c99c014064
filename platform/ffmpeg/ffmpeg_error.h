// The one place where FFmpeg's AVERROR codes and our HRESULTs meet.
// FFmpeg's own error texts are written to the log (av_log), never handed
// to callers: callers get an HRESULT, the user sees our error texts.
//
// Threads: plain functions, callable from any thread; the log goes through
// av_log, which FFmpeg serialises.
#pragma once

#include "platform/com/com.h"

// HRESULT_FROM_WIN32(ERROR_READ_FAULT): an I/O failure inside FFmpeg that
// did not come from one of our readers.
inline constexpr HRESULT E_READ_FAULT = MakeHResult(0x8007001E);

// Maps an FFmpeg error (negative) to an HRESULT and logs FFmpeg's text for
// it with the operation's name. 0 and positive values map to S_OK.
// AVERROR_EOF maps to S_FALSE: callers that see it decide what end of data
// means for them. Interrupted operations (AVERROR_EXIT) map to E_ABORT.
[[nodiscard]] HRESULT HResultFromAVError(int averror, const char* operation);

// Maps an error a libavcodec decoder reported for the data it was given
// (a failed avcodec_send_packet or avcodec_receive_frame) and logs
// FFmpeg's text for it. Running out of memory is E_OUTOFMEMORY, a feature
// the decoder lacks (AVERROR_PATCHWELCOME, AVERROR(ENOSYS)) is
// VFW_E_UNSUPPORTED_VIDEO or _AUDIO; everything else, 0 included (a
// decoder that took the data and gave nothing back), means the data could
// not be decoded: FLUVORA_E_UNDECODABLE_VIDEO or _AUDIO.
[[nodiscard]] HRESULT HResultFromDecodeError(int averror, bool video);

// The AVERROR an I/O callback returns for a failed HRESULT of a reader:
// E_OUTOFMEMORY -> AVERROR(ENOMEM), E_ABORT or VFW_E_WRONG_STATE (the
// reader is being flushed for a stop) -> AVERROR_EXIT, anything else
// AVERROR(EIO). Never 0: success codes map to AVERROR(EIO) too, since a
// callback asks only for the failures.
[[nodiscard]] int AVErrorFromHResult(HRESULT hr);

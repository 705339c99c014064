// The seam through which the subtitle decoder gets a text track's bytes
// into UTF-8 when a file's own track is in another charset (libavcodec's
// text decoders take UTF-8 only, and the charset detection lives with the
// program, above the decoders). The program hands an
// ISubtitleTextConverter to each subtitle decoder through
// ISubtitleDecoderText, a COM interface on the decoder filter; the decoder
// keeps the charset found for its track (the first packet that is not
// UTF-8 decides it) and the count of bytes that could not be decoded.
//
// Threads: ToUtf8 runs on the decoder's delivery thread under its stream
// lock and must not call into the graph; it keeps no state of its own (one
// converter may serve several decoders at once). SetTextConverter and
// GetTextReport may be called from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/com.h"
#include "platform/dshow/types.h"

class ISubtitleTextConverter {  // plain C++ interface, not COM
 public:
  // bytes: one packet's text. Nothing when it is valid UTF-8 (kept as it
  // is); else the text in UTF-8, decoded from charset, or when charset is
  // empty from the charset found for these bytes, which is then written to
  // charset. Each byte that does not decode becomes U+FFFD and is added to
  // replaced.
  virtual std::optional<std::string> ToUtf8(std::string_view bytes, std::string& charset,
                                            std::size_t& replaced) const = 0;

 protected:
  ~ISubtitleTextConverter() = default;
};

FLUVORA_INTERFACE(ISubtitleDecoderText, 0x4E7A2C19, 0x8B3D, 0x4F60, 0xA5, 0x1C, 0x92, 0x3E, 0x7D, 0x04, 0xB6, 0x58);
struct ISubtitleDecoderText : IUnknown {
  static constexpr GUID IID = IID_ISubtitleDecoderText;
  using Base = IUnknown;

  // null: text goes to libavcodec as it comes. The converter must outlive
  // its attachment.
  virtual HRESULT SetTextConverter(const ISubtitleTextConverter* converter) = 0;
  // The charset the track's text was converted from (empty: none was
  // needed) and the bytes shown as U+FFFD, since the codec was opened.
  virtual HRESULT GetTextReport(std::string* charset, std::size_t* replaced) = 0;

 protected:
  ~ISubtitleDecoderText() = default;
};

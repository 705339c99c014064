// The text of a subtitle file as UTF-8, ready to be served to the source
// filter as a byte stream. Subtitle files come in whatever charset their
// author's editor used (Latin-1, Windows-1251, UTF-16 with a byte order
// mark, ...); the parser and the renderer take UTF-8 only. So the file is
// read whole (it is small: one larger than kMaxSubtitleFileBytes is refused
// before a byte is read), its charset found (a byte order mark, else valid
// UTF-8 as it is, else uchardet's guess), and it is converted with iconv.
// Whatever cannot be decoded (bytes that are not of the charset, a NUL, a
// sequence cut off at the end) becomes U+FFFD, one for each byte, and is
// counted, so the caller can say so in the event log: nothing is dropped
// silently.
//
// Threads: plain functions, called on the main thread while a file is
// opened; no state, no lock (uchardet's and iconv's handles are made and
// freed inside each call).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/rtl/streams.h"

// Files larger than this are not subtitles anyone wrote: refused, not loaded.
inline constexpr std::int64_t kMaxSubtitleFileBytes = std::int64_t{50} << 20;

// A subtitle file over kMaxSubtitleFileBytes; the message names the file
// and its size.
class ESubtitleFileTooLarge : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

struct TSubtitleText {
  std::string Utf8;         // the text, without byte order marks at its start
  std::string Charset;      // what it was decoded from: "UTF-8", "WINDOWS-1252", "UTF-16LE", ...
  bool Guessed = false;     // the charset is uchardet's guess (no mark, not UTF-8)
  std::size_t Replaced = 0; // bytes of the input shown as U+FFFD
};

// Decodes bytes, the whole of a subtitle file, as above. When uchardet
// names no charset, or one that iconv does not know, the bytes are read as
// UTF-8 and each one that is not valid becomes U+FFFD. Never throws but
// for memory.
TSubtitleText DecodeSubtitleText(std::string_view bytes);

// One packet of a subtitle track: valid UTF-8 is kept as it is (nothing);
// else decoded from charset, or when charset is empty from the one found
// for these bytes as DecodeSubtitleText finds it, written to charset then
// (so that a track's later packets keep its first one's). Bytes that do not
// decode become U+FFFD and are added to replaced.
std::optional<std::string> DecodeSubtitlePacketText(std::string_view bytes, std::string& charset,
                                                    std::size_t& replaced);

// Called with each line the loading has for the event log.
using TSubtitleLog = std::function<void(const std::string& line)>;

// Reads the subtitle file at path (TFileStream: EFOpenError when it cannot
// be opened; ESubtitleFileTooLarge over the bound), decodes it and returns
// its UTF-8 text in a memory stream positioned at its first byte. log, when
// given, gets a line when bytes had to be replaced ("Subtitle file
// "film.srt": 3 bytes that are not WINDOWS-1252 shown as U+FFFD"); a file
// that decoded cleanly logs nothing.
std::unique_ptr<TMemoryStream> LoadSubtitleText(const std::string& path, const TSubtitleLog& log = {});

// The log line for decoded text with replaced bytes (empty when none
// were): what it is ("Subtitle file \"film.srt\"", "Subtitle track"), the
// count and the charset.
std::string SubtitleTextReport(const std::string& what, const TSubtitleText& text);

#include "player/subtitle_text.h"

#include <iconv.h>
#include <uchardet.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <type_traits>

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

struct TByteOrderMark {
  std::string_view Bytes;
  const char* Charset;
};
// UTF-32's marks before UTF-16's, whose little-endian one they begin with.
constexpr std::array<TByteOrderMark, 5> kMarks = {{
    {std::string_view("\xEF\xBB\xBF", 3), "UTF-8"},
    {std::string_view("\xFF\xFE\x00\x00", 4), "UTF-32LE"},
    {std::string_view("\x00\x00\xFE\xFF", 4), "UTF-32BE"},
    {std::string_view("\xFF\xFE", 2), "UTF-16LE"},
    {std::string_view("\xFE\xFF", 2), "UTF-16BE"},
}};

// The length of the valid UTF-8 sequence (not NUL) at the start of text, or
// 0 when it does not start with one: no overlong forms, no surrogates,
// nothing above U+10FFFF.
std::size_t Utf8SequenceAt(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead == 0) return 0;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

// The length of the longest prefix of text that is valid UTF-8 without a
// NUL. Runs of ASCII, most of any subtitle file, are passed over a byte at
// a time without the sequence checks.
std::size_t ValidUtf8Prefix(std::string_view text) {
  std::size_t valid = 0;
  while (valid < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[valid]);
    if (c != 0 && c < 0x80) {
      ++valid;
      continue;
    }
    const std::size_t length = Utf8SequenceAt(text.substr(valid));
    if (length == 0) break;
    valid += length;
  }
  return valid;
}

// Copies text to out with each byte that does not start or belong to a
// valid sequence replaced; answers how many were.
std::size_t AppendRepairedUtf8(std::string_view text, std::string& out) {
  std::size_t replaced = 0;
  out.reserve(out.size() + text.size());
  while (!text.empty()) {
    const std::size_t valid = ValidUtf8Prefix(text);
    out.append(text.substr(0, valid));
    text.remove_prefix(valid);
    if (!text.empty()) {
      out.append(kReplacement);
      ++replaced;
      text.remove_prefix(1);
    }
  }
  return replaced;
}

// What uchardet is shown of a large file: its lines that hold a byte
// outside ASCII (the only ones that tell charsets apart), up to this much.
// Fed the whole of a 40 MB file it takes seconds.
constexpr std::size_t kGuessSample = 1 << 20;

std::string GuessSample(std::string_view text) {
  if (text.size() <= kGuessSample) return std::string(text);
  std::string sample;
  while (!text.empty() && sample.size() < kGuessSample) {
    const std::size_t end = std::min(text.find('\n'), text.size() - 1) + 1;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end);
    if (std::any_of(line.begin(), line.end(), [](char c) { return c == 0 || static_cast<unsigned char>(c) >= 0x80; }))
      sample.append(line.substr(0, kGuessSample - sample.size()));
  }
  return sample;
}

// uchardet's name for the charset of text; empty when it has none.
std::string GuessCharset(std::string_view text) {
  const std::unique_ptr<std::remove_pointer_t<uchardet_t>, decltype(&uchardet_delete)> detector(uchardet_new(),
                                                                                                 &uchardet_delete);
  if (!detector) return {};
  const std::string sample = GuessSample(text);
  if (uchardet_handle_data(detector.get(), sample.data(), sample.size()) != 0) return {};
  uchardet_data_end(detector.get());
  const char* charset = uchardet_get_charset(detector.get());
  return charset ? charset : "";
}

struct TIconvClose {
  void operator()(iconv_t cd) const { iconv_close(cd); }
};

// Converts text from charset to UTF-8 into out with iconv: a byte it cannot
// convert becomes U+FFFD and conversion goes on with the next; a sequence
// cut off at the end becomes one U+FFFD a byte. Answers the count, or
// nothing (and leaves out alone) when iconv does not know the charset.
std::optional<std::size_t> ConvertToUtf8(std::string_view text, const std::string& charset, std::string& out) {
  const iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  const std::unique_ptr<std::remove_pointer_t<iconv_t>, TIconvClose> guard(cd);
  std::size_t replaced = 0;
  std::string converted;
  converted.resize(text.size() * 2 + 16);
  std::size_t written = 0;
  char* in = const_cast<char*>(text.data());  // iconv's signature; it does not write there
  std::size_t inLeft = text.size();
  while (inLeft > 0) {
    char* outAt = converted.data() + written;
    std::size_t outLeft = converted.size() - written;
    const std::size_t result = iconv(cd, &in, &inLeft, &outAt, &outLeft);
    written = converted.size() - outLeft;
    if (result != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      converted.resize(converted.size() * 2);
    } else if (errno == EILSEQ) {
      if (converted.size() - written < kReplacement.size()) converted.resize(converted.size() * 2);
      converted.replace(written, kReplacement.size(), kReplacement);
      written += kReplacement.size();
      ++replaced;
      ++in;
      --inLeft;
    } else {  // EINVAL: the input ends inside a sequence
      converted.resize(written);
      for (; inLeft > 0; --inLeft, ++replaced) converted.append(kReplacement);
      written = converted.size();
    }
  }
  converted.resize(written);
  // A NUL is no text: replaced like any byte that does not decode.
  std::string_view rest(converted);
  if (out.empty() && rest.find('\0') == std::string_view::npos) {
    out = std::move(converted);
    return replaced;
  }
  out.reserve(out.size() + converted.size());
  for (std::size_t nul; (nul = rest.find('\0')) != std::string_view::npos; rest.remove_prefix(nul + 1)) {
    out.append(rest.substr(0, nul));
    out.append(kReplacement);
    ++replaced;
  }
  out.append(rest);
  return replaced;
}

}  // namespace

namespace {

// The text after a byte order mark may begin with another (an editor that
// added one to a file that had one); a mark left at the start would be
// taken for text, and the parser recognises a SubRip file by its start.
void DropLeadingMarks(std::string& utf8) {
  constexpr std::string_view mark = "\xEF\xBB\xBF";  // U+FEFF
  std::size_t marks = 0;
  while (std::string_view(utf8).substr(marks, mark.size()) == mark) marks += mark.size();
  utf8.erase(0, marks);
}

TSubtitleText Decode(std::string_view bytes) {
  TSubtitleText text;
  for (const TByteOrderMark& mark : kMarks) {
    if (bytes.substr(0, mark.Bytes.size()) != mark.Bytes) continue;
    text.Charset = mark.Charset;
    bytes.remove_prefix(mark.Bytes.size());
    break;
  }
  if (text.Charset.empty()) {
    if (ValidUtf8Prefix(bytes) == bytes.size()) {
      text.Charset = "UTF-8";
      text.Utf8.assign(bytes);
      return text;
    } else {
      text.Charset = GuessCharset(bytes);
      text.Guessed = !text.Charset.empty();
    }
  }
  if (text.Charset != "UTF-8" && !text.Charset.empty()) {
    if (const auto replaced = ConvertToUtf8(bytes, text.Charset, text.Utf8)) {
      text.Replaced = *replaced;
      return text;
    }
  }
  text.Charset = "UTF-8";
  text.Guessed = false;
  text.Replaced = AppendRepairedUtf8(bytes, text.Utf8);
  return text;
}

}  // namespace

TSubtitleText DecodeSubtitleText(std::string_view bytes) {
  TSubtitleText text = Decode(bytes);
  DropLeadingMarks(text.Utf8);
  return text;
}

std::optional<std::string> DecodeSubtitlePacketText(std::string_view bytes, std::string& charset,
                                                    std::size_t& replaced) {
  if (ValidUtf8Prefix(bytes) == bytes.size()) return std::nullopt;
  if (charset.empty()) {
    TSubtitleText text = Decode(bytes);
    charset = text.Charset;
    replaced += text.Replaced;
    return std::move(text.Utf8);
  }
  std::string utf8;
  if (charset != "UTF-8")
    if (const auto count = ConvertToUtf8(bytes, charset, utf8)) {
      replaced += *count;
      return utf8;
    }
  replaced += AppendRepairedUtf8(bytes, utf8);
  return utf8;
}

std::string SubtitleTextReport(const std::string& what, const TSubtitleText& text) {
  if (text.Replaced == 0) return {};
  return what + ": " + std::to_string(text.Replaced) +
         (text.Replaced == 1 ? " byte that is" : " bytes that are") + " not " + text.Charset + " shown as U+FFFD";
}

std::unique_ptr<TMemoryStream> LoadSubtitleText(const std::string& path, const TSubtitleLog& log) {
  TFileStream file(path);
  const std::int64_t size = file.GetSize();
  if (size > kMaxSubtitleFileBytes)
    throw ESubtitleFileTooLarge("Subtitle file \"" + path + "\" is " + std::to_string(size) +
                                " bytes; files over " + std::to_string(kMaxSubtitleFileBytes >> 20) +
                                " MiB are not loaded");
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (size > 0) file.ReadBuffer(bytes.data(), static_cast<std::int32_t>(size));
  const TSubtitleText text = DecodeSubtitleText(bytes);
  bytes = {};
  if (log && text.Replaced > 0) log(SubtitleTextReport("Subtitle file \"" + path + "\"", text));
  auto stream = std::make_unique<TMemoryStream>();
  stream->SetCapacity(static_cast<std::int64_t>(text.Utf8.size()));
  // One write moves at most 2^31 - 1 bytes; the text is far below that
  // (at most three bytes for each of the bound's).
  if (!text.Utf8.empty()) stream->WriteBuffer(text.Utf8.data(), static_cast<std::int32_t>(text.Utf8.size()));
  stream->SetPosition(0);
  return stream;
}

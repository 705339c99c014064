// Fuzzes a subtitle file's way in: the input is the file's bytes, decoded
// to UTF-8 as the player decodes a subtitle file (the charset by its mark,
// as UTF-8 or by guess; what does not decode replaced). Sanitizers catch
// what goes wrong in the decoding, uchardet and iconv; the harness checks
// that the text that comes out is UTF-8 without a NUL (decoding it again
// finds nothing to replace and changes nothing) and that nothing was
// replaced in an input that already was such text.
// Threads: the fuzzer's own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "player/subtitle_text.h"

namespace {

[[noreturn]] void Violation(const char* what) {
  std::fprintf(stderr, "subtitle_fuzzer: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const TSubtitleText text = DecodeSubtitleText(bytes);
  const TSubtitleText again = DecodeSubtitleText(text.Utf8);
  if (again.Replaced != 0 || again.Utf8 != text.Utf8 || again.Charset != "UTF-8")
    Violation("the decoded text is not clean UTF-8");
  if (text.Charset == "UTF-8" && !text.Guessed && text.Replaced == 0 && bytes.substr(0, 3) != "\xEF\xBB\xBF" &&
      text.Utf8 != bytes)
    Violation("clean UTF-8 came out changed");
  return 0;
}

// A subtitle file's text as UTF-8: the charsets found by their mark, as
// valid UTF-8 and by guess, what cannot be decoded shown as U+FFFD and
// counted, the size bound, and the stream the filter is served.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "player/subtitle_text.h"
#include "tests/support/stream_test_files.h"

namespace {

std::string Repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// A SubRip file of a few cues in one language, as its UTF-8 text.
std::string Cues(const std::string& line) {
  std::string text;
  for (int i = 1; i <= 6; ++i)
    text += std::to_string(i) + "\n00:00:0" + std::to_string(i) + ",000 --> 00:00:0" + std::to_string(i) +
            ",900\n" + line + "\n\n";
  return text;
}

const std::string kFrench = Cues("Très bien, ça va déjà mieux à hôpital. Où est cet élève? Noël à la fenêtre.");
const std::string kRussian = Cues("Привет, как дела? Всё хорошо, спасибо. Он пошёл домой поздно вечером.");

// text in charset, by iconv as another program would have written it.
std::string Encode(const std::string& utf8, const char* charset) {
  std::string command = "printf '%s' '" + utf8 + "' | iconv -f UTF-8 -t " + charset;
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

TEST(DecodeSubtitleText, FindsTheCharsetAndConvertsToUtf8ReplacingWhatDoesNotDecode) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct TRow {
    const char* What;
    std::string Bytes;
    std::string Utf8;
    std::string Charset;
    bool Guessed;
    std::size_t Replaced;
  };
  const TRow rows[] = {
      {"empty", "", "", "UTF-8", false, 0},
      {"ASCII", "1\nHello\n", "1\nHello\n", "UTF-8", false, 0},
      {"UTF-8", kFrench, kFrench, "UTF-8", false, 0},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + kFrench, kFrench, "UTF-8", false, 0},
      {"UTF-8 with its mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF" + kFrench, kFrench, "UTF-8", false, 0},
      {"UTF-16LE with its mark twice", "\xFF\xFE\xFF\xFE" + Encode("Hi", "UTF-16LE"), "Hi", "UTF-16LE", false, 0},
      {"Latin-1", Encode(kFrench, "LATIN1"), kFrench, "ISO-8859-1", true, 0},
      {"Windows-1251", Encode(kRussian, "CP1251"), kRussian, "WINDOWS-1251", true, 0},
      {"UTF-16LE with its mark", "\xFF\xFE" + Encode(kRussian, "UTF-16LE"), kRussian, "UTF-16LE", false, 0},
      {"UTF-16BE with its mark", "\xFE\xFF" + Encode(kFrench, "UTF-16BE"), kFrench, "UTF-16BE", false, 0},
      {"UTF-16LE cut off inside a character", "\xFF\xFE" + Encode("Hi", "UTF-16LE") + "A", "Hi" + fffd,
       "UTF-16LE", false, 1},
      {"a NUL", std::string("1\nHel\0lo\n", 9), "1\nHel" + fffd + "lo\n", "ASCII", true, 1},
      {"UTF-8 with a stray byte", Repeat(kRussian, 3) + "\xFF" + kRussian,
       Repeat(kRussian, 3) + fffd + kRussian, "UTF-8", false, 1},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    const TSubtitleText text = DecodeSubtitleText(row.Bytes);
    EXPECT_EQ(text.Utf8, row.Utf8);
    EXPECT_EQ(text.Charset, row.Charset);
    EXPECT_EQ(text.Guessed, row.Guessed);
    EXPECT_EQ(text.Replaced, row.Replaced);
  }
}

TEST(DecodeSubtitleText, RandomBytesComeOutAsValidUtf8WithEveryUndecodableByteCounted) {
  const std::vector<std::uint8_t> random = test_streams::PatternBytes(64 << 10, 7);
  const TSubtitleText text = DecodeSubtitleText({reinterpret_cast<const char*>(random.data()), random.size()});
  EXPECT_GT(text.Replaced, 0u) << text.Charset;
  // Valid UTF-8 and no NUL: decoding it again changes nothing.
  const TSubtitleText again = DecodeSubtitleText(text.Utf8);
  EXPECT_EQ(again.Charset, "UTF-8");
  EXPECT_EQ(again.Replaced, 0u);
  EXPECT_EQ(again.Utf8, text.Utf8);
}

// A track's packets: UTF-8 ones are kept, the first one that is not
// decides the charset for the rest, and bytes that do not decode in it are
// replaced and counted across the packets.
TEST(DecodeSubtitlePacketText, TheFirstPacketThatIsNotUtf8DecidesTheTracksCharset) {
  const std::string fffd = "\xEF\xBF\xBD";
  std::string charset;
  std::size_t replaced = 0;
  EXPECT_EQ(DecodeSubtitlePacketText("Hello", charset, replaced), std::nullopt);
  EXPECT_EQ(DecodeSubtitlePacketText(kFrench, charset, replaced), std::nullopt);
  EXPECT_EQ(charset, "");
  EXPECT_EQ(DecodeSubtitlePacketText(Encode(kRussian, "CP1251"), charset, replaced), kRussian);
  EXPECT_EQ(charset, "WINDOWS-1251");
  // Alone these bytes would read as Latin-1; the track says otherwise.
  EXPECT_EQ(DecodeSubtitlePacketText(Encode("\xD0\xB4\xD0\xB0", "CP1251"), charset, replaced), "\xD0\xB4\xD0\xB0");
  EXPECT_EQ(replaced, 0u);
  // 0x98 is no character of Windows-1251.
  EXPECT_EQ(DecodeSubtitlePacketText("a\x98" "b", charset, replaced), "a" + fffd + "b");
  EXPECT_EQ(charset, "WINDOWS-1251");
  EXPECT_EQ(replaced, 1u);

  // A charset iconv does not know: read as UTF-8, every stray byte replaced.
  std::string unknown = "NO-SUCH-CHARSET";
  EXPECT_EQ(DecodeSubtitlePacketText("\xFF\xFEx", unknown, replaced), fffd + fffd + "x");
  EXPECT_EQ(replaced, 3u);
}

std::string StreamText(TStream& stream) {
  std::string text(static_cast<std::size_t>(stream.GetSize()), '\0');
  EXPECT_EQ(stream.GetPosition(), 0);
  if (!text.empty()) stream.ReadBuffer(text.data(), static_cast<std::int32_t>(text.size()));
  return text;
}

TEST(LoadSubtitleText, ServesTheUtf8TextAndLogsOnlyWhatHadToBeReplaced) {
  test_streams::TTempDir dir;
  const std::string latin1 = dir.File("film.fr.srt"), damaged = dir.File("film.srt");
  std::ofstream(latin1, std::ios::binary) << Encode(kFrench, "LATIN1");
  std::ofstream(damaged, std::ios::binary) << "\xFF\xFE" + Encode("Hi", "UTF-16LE") + "A";
  std::vector<std::string> log;
  const auto logLine = [&log](const std::string& line) { log.push_back(line); };

  EXPECT_EQ(StreamText(*LoadSubtitleText(latin1, logLine)), kFrench);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(StreamText(*LoadSubtitleText(damaged, logLine)), "Hi\xEF\xBF\xBD");
  EXPECT_EQ(log, std::vector<std::string>{"Subtitle file \"" + damaged + "\": 1 byte that is not UTF-16LE shown as U+FFFD"});
  EXPECT_THROW(LoadSubtitleText(dir.File("absent.srt")), EFOpenError);
}

TEST(LoadSubtitleText, RefusesAFileOverTheBoundBeforeReadingIt) {
  test_streams::TTempDir dir;
  const std::string atBound = dir.File("at.srt"), over = dir.File("over.srt");
  {
    // At the bound: cues of ASCII text, loaded as they are.
    std::ofstream out(atBound, std::ios::binary);
    const std::string cue = "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n";
    for (std::int64_t written = 0; written < kMaxSubtitleFileBytes; written += static_cast<std::int64_t>(cue.size()))
      out << cue.substr(0, static_cast<std::size_t>(std::min<std::int64_t>(cue.size(), kMaxSubtitleFileBytes - written)));
  }
  EXPECT_EQ(LoadSubtitleText(atBound)->GetSize(), kMaxSubtitleFileBytes);
  // One byte over (a sparse file: nothing of it is read).
  std::ofstream(over, std::ios::binary).put('1');
  std::filesystem::resize_file(over, static_cast<std::uintmax_t>(kMaxSubtitleFileBytes) + 1);
  try {
    (void)LoadSubtitleText(over);
    ADD_FAILURE() << "loaded a file over the bound";
  } catch (const ESubtitleFileTooLarge& e) {
    EXPECT_EQ(std::string(e.what()), "Subtitle file \"" + over + "\" is 52428801 bytes; files over 50 MiB are not loaded");
  }
}

}  // namespace

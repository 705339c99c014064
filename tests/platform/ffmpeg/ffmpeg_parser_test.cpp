// TFFmpegParser between the player's source filter (over corpus files,
// plain and compressed) and counting sink pins: what it delivers per pin is
// exactly what libavformat reads from the file, with the right segment,
// times, flags and side data; seeking, refusals, damaged and short files,
// failures, and tear-down in the middle of streaming.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/dshow/errors.h"
#include "platform/dshow/graph_walk.h"
#include "platform/dshow/subtitle_sample.h"
#include "platform/dshow/track_info.h"
#include "platform/dshow/uuids.h"
#include "platform/ffmpeg/codec_format.h"
#include "platform/ffmpeg/ffmpeg_parser.h"
#include "platform/framework/mem_allocator.h"
#include "tests/platform/ffmpeg/parser_test_support.h"

namespace {

// The player's read-ahead, without direct reads.
constexpr TParserAVIO::TOptions kReadAheadOnly{{64 * 1024, 8, 4, 0}, 32 * 1024};

constexpr DWORD kWaitMs = 20000;
constexpr REFERENCE_TIME kSecond = UNITS;

// Source -> parser -> one sink pin per parser output, in one rig; the rig
// stops and disconnects everything when it goes.
class TParserRig {
 public:
  explicit TParserRig(TTestSource source, const TParserAVIO::TOptions& io = TParserAVIO::TOptions{})
      : FGraph(new TEventGraph), FSource(std::move(source)) {
    FParserObject = new TFFmpegParser(io);
    FParser = TComPtr<IBaseFilter>(static_cast<IBaseFilter*>(FParserObject));
    FSinkObject = new TTestFilter();
    FSinkFilter = TComPtr<IBaseFilter>(static_cast<IBaseFilter*>(FSinkObject));
    FParser->JoinFilterGraph(FGraph.Get(), L"parser");
    FParser->FindPin(L"Input", FInput.Put());
  }
  ~TParserRig() {
    Stop();
    for (IPin* pin : {FSource.Pin, FInput.Get()}) pin->Disconnect();
    FParser->JoinFilterGraph(nullptr, nullptr);
  }

  HRESULT ConnectInput() { return FSource.Pin->Connect(FInput.Get(), nullptr); }
  // Connects every output pin to a new sink pin; returns the outputs' types.
  std::vector<GUID> ConnectOutputs() {
    std::vector<GUID> majors;
    for (TComPtr<IPin>& out : Outputs()) {
      TPacketSinkPin* sink = FSinkObject->AddPin<TPacketSinkPin>();
      EXPECT_EQ(out->Connect(sink, nullptr), S_OK);
      AM_MEDIA_TYPE mt{};
      out->ConnectionMediaType(&mt);
      majors.push_back(mt.majortype);
      FreeMediaType(mt);
      Sinks.push_back(sink);
    }
    return majors;
  }
  // Connects output pin n alone to a new sink pin.
  TPacketSinkPin* ConnectOutput(std::size_t n) {
    TPacketSinkPin* sink = FSinkObject->AddPin<TPacketSinkPin>();
    EXPECT_EQ(Outputs().at(n)->Connect(sink, nullptr), S_OK);
    Sinks.push_back(sink);
    return sink;
  }
  std::vector<TComPtr<IPin>> Outputs() { return PinsOf(FParser.Get(), PINDIR_OUTPUT); }
  void Pause() {
    for (IBaseFilter* f : {FSinkFilter.Get(), FParser.Get(), FSource.Filter.Get()}) ASSERT_EQ(f->Pause(), S_OK);
  }
  void Stop() {
    for (IBaseFilter* f : {FSinkFilter.Get(), FParser.Get(), FSource.Filter.Get()}) f->Stop();
  }
  bool WaitForAllEnds() {
    for (TPacketSinkPin* sink : Sinks)
      if (!sink->WaitForEnd(kWaitMs)) return false;
    return true;
  }
  IMediaSeeking* Seeking() { return FParserObject; }
  IBaseFilter* Parser() { return FParser.Get(); }
  IPin* SourcePin() { return FSource.Pin; }
  IPin* InputPin() { return FInput.Get(); }
  // Read only after Stop (the demux thread posts them).
  std::vector<TEventGraph::TEvent> Events() const { return FGraph->Events(); }

  std::vector<TPacketSinkPin*> Sinks;  // owned by the sink filter

 private:
  TComPtr<TEventGraph> FGraph;
  TTestSource FSource;
  TFFmpegParser* FParserObject;
  TComPtr<IBaseFilter> FParser;
  TTestFilter* FSinkObject;
  TComPtr<IBaseFilter> FSinkFilter;
  TComPtr<IPin> FInput;
};

class ParserTest : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { RegisterMemoryAllocator(); }
  TTestSource Source(const std::string& name) { return MakeFileSource(MediaPath(name), GetParam()); }
};

TEST_P(ParserTest, DeliversWhatLibavformatReadsForEveryCorpusFile) {
  int sideDataEntries = 0;  // in the whole corpus, so the side data checks bite
  // The clips are read directly (a fast source); read ahead as well.
  for (const TParserAVIO::TOptions& io : {TParserAVIO::TOptions{}, kReadAheadOnly}) {
    for (const char* name : {"clip.mpg", "clip.ts", "clip.avi", "clip.mp4", "clip.mkv", "tone.wav", "tone.mp3",
                             "video_only.mp4", "audio_only.m4a", "truncated.mpg"}) {
      SCOPED_TRACE(std::string(name) + (io.Reader.DirectBytesPerSecond > 0 ? "" : ", read ahead"));
      const std::vector<TStreamCounts> direct = DirectCounts(MediaPath(name));
      TParserRig rig(Source(name), io);
      ASSERT_EQ(rig.ConnectInput(), S_OK);
      const std::vector<GUID> majors = rig.ConnectOutputs();
      ASSERT_EQ(majors.size(), direct.size());
      for (const GUID& major : majors)
        EXPECT_TRUE(IsEqualGUID(major, MEDIATYPE_Video) || IsEqualGUID(major, MEDIATYPE_Audio));
      rig.Pause();
      ASSERT_TRUE(rig.WaitForAllEnds());
      for (std::size_t i = 0; i < direct.size(); ++i) {
        SCOPED_TRACE("pin " + std::to_string(i));
        const TSinkCounts got = rig.Sinks[i]->Counts();
        EXPECT_GT(got.Packets, 0);
        EXPECT_EQ(got.Packets, direct[i].Packets);
        EXPECT_EQ(got.Bytes, direct[i].Bytes);
        EXPECT_EQ(got.Checksum, direct[i].Checksum);
        EXPECT_EQ(got.SideDataEntries, direct[i].SideDataEntries);
        EXPECT_EQ(got.SideDataChecksum, direct[i].SideDataChecksum);
        sideDataEntries += direct[i].SideDataEntries;
        EXPECT_EQ(got.SyncPoints, direct[i].KeyFrames);
        EXPECT_EQ(got.EndOfStreams, 1);
        EXPECT_EQ(got.NewSegments, std::vector<REFERENCE_TIME>{0});
        EXPECT_TRUE(got.FirstWasDiscontinuity);
        EXPECT_EQ(got.Discontinuities, 1);
        // The segment starts at the file's start time: the first samples sit
        // near 0, and nothing runs past the 3 s clip.
        EXPECT_GE(got.MinStart, -kSecond / 5);
        EXPECT_LE(got.MinStart, kSecond / 5);
        EXPECT_LT(got.MaxStart, 3 * kSecond + kSecond / 5);
      }
      rig.Stop();
      EXPECT_TRUE(rig.Events().empty());
    }
  }
  EXPECT_GT(sideDataEntries, 0);
}

TEST_P(ParserTest, SeekWhilePausedFlushesAndStartsANewSegmentAtTheTarget) {
  for (const char* name : {"clip.mp4", "clip.mpg", "clip.mkv", "clip.ts", "clip.avi"}) {
    SCOPED_TRACE(name);
    TParserRig rig(Source(name));
    ASSERT_EQ(rig.ConnectInput(), S_OK);
    rig.ConnectOutputs();
    LONGLONG duration = 0;
    ASSERT_EQ(rig.Seeking()->GetDuration(&duration), S_OK);
    EXPECT_NEAR(static_cast<double>(duration), 3.0 * kSecond, 0.1 * kSecond);
    rig.Pause();
    ASSERT_TRUE(rig.WaitForAllEnds());
    std::vector<int> fullCounts;
    for (TPacketSinkPin* sink : rig.Sinks) {
      fullCounts.push_back(sink->Counts().Packets);
      sink->ResetCounts();
    }

    LONGLONG target = 3 * kSecond / 2;
    ASSERT_EQ(rig.Seeking()->SetPositions(&target, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime, nullptr,
                                          AM_SEEKING_NoPositioning),
              S_OK);
    EXPECT_EQ(target, 3 * kSecond / 2);
    LONGLONG current = 0;
    rig.Seeking()->GetCurrentPosition(&current);
    EXPECT_EQ(current, 3 * kSecond / 2);
    ASSERT_TRUE(rig.WaitForAllEnds());
    for (std::size_t i = 0; i < rig.Sinks.size(); ++i) {
      SCOPED_TRACE("pin " + std::to_string(i));
      const TSinkCounts got = rig.Sinks[i]->Counts();
      EXPECT_EQ(got.Flushes, 1);
      EXPECT_EQ(got.NewSegments, std::vector<REFERENCE_TIME>{3 * kSecond / 2});
      EXPECT_TRUE(got.FirstWasDiscontinuity);
      EXPECT_EQ(got.Discontinuities, 1);
      EXPECT_TRUE(got.FirstWasSyncPoint);
      // Backward to a key frame (one a second) at or before the target,
      // times relative to the target; only the rest of the file follows.
      // Packets of other streams interleaved before that key frame may come
      // from a little further back.
      EXPECT_GE(got.FirstStart, -2 * kSecond);
      EXPECT_LE(got.FirstStart, kSecond / 10);
      EXPECT_LT(got.MaxStart, 3 * kSecond / 2 + kSecond / 5);
      EXPECT_GT(got.Packets, 0);
      EXPECT_LT(got.Packets, fullCounts[i]);
      EXPECT_EQ(got.EndOfStreams, 1);
    }
  }
}

TEST_P(ParserTest, SeekWhileStoppedTakesEffectAtTheNextPause) {
  TParserRig rig(Source("clip.mp4"));
  ASSERT_EQ(rig.ConnectInput(), S_OK);
  rig.ConnectOutputs();
  LONGLONG target = 2 * kSecond;
  ASSERT_EQ(rig.Seeking()->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  rig.Pause();
  ASSERT_TRUE(rig.WaitForAllEnds());
  for (TPacketSinkPin* sink : rig.Sinks) {
    const TSinkCounts got = sink->Counts();
    EXPECT_EQ(got.Flushes, 0);
    EXPECT_EQ(got.NewSegments, std::vector<REFERENCE_TIME>{2 * kSecond});
    EXPECT_GE(got.FirstStart, -kSecond - kSecond / 10);
    EXPECT_LT(got.MaxStart, kSecond + kSecond / 5);
  }
  // Stop and play again: it restarts at the segment start, not at the end.
  rig.Stop();
  for (TPacketSinkPin* sink : rig.Sinks) sink->ResetCounts();
  rig.Pause();
  ASSERT_TRUE(rig.WaitForAllEnds());
  for (TPacketSinkPin* sink : rig.Sinks) {
    const TSinkCounts got = sink->Counts();
    EXPECT_GT(got.Packets, 0);
    EXPECT_EQ(got.NewSegments, std::vector<REFERENCE_TIME>{2 * kSecond});
  }
}

// The graph's stop puts the position back where playback got to, and a
// seek bar dragged while stopped sets it again and again: none of that reads
// the stream (on the compressed source it would mean inflating). The next
// start moves the demuxer once, to a key frame at or before the target,
// using the key-frame distance learned while playing (a second apart here;
// the file has no index to seek by).
TEST_P(ParserTest, RepositioningWhileStoppedReadsNothingAndTheNextStartLandsOnAKeyFrame) {
  TComPtr<TRecordingReader> reader(new TRecordingReader(MakeFileReader(MediaPath("clip.ts"), GetParam()).Get()));
  TParserRig rig(MakeReaderSource(reader.Get()));
  ASSERT_EQ(rig.ConnectInput(), S_OK);
  const std::vector<GUID> majors = rig.ConnectOutputs();
  rig.Pause();
  ASSERT_TRUE(rig.WaitForAllEnds());
  rig.Stop();
  LONGLONG duration = 0;
  ASSERT_EQ(rig.Seeking()->GetDuration(&duration), S_OK);

  const TRecordingReader::TRecords before = reader->Records();
  for (LONGLONG target : {duration, duration / 3, 3 * kSecond / 2}) {
    ASSERT_EQ(rig.Seeking()->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    LONGLONG current = 0;
    rig.Seeking()->GetCurrentPosition(&current);
    EXPECT_EQ(current, target);
  }
  const TRecordingReader::TRecords after = reader->Records();
  EXPECT_EQ(after.Requests.size(), before.Requests.size());
  EXPECT_EQ(after.SyncReads.size(), before.SyncReads.size());

  for (TPacketSinkPin* sink : rig.Sinks) sink->ResetCounts();
  rig.Pause();
  ASSERT_TRUE(rig.WaitForAllEnds());
  for (std::size_t i = 0; i < rig.Sinks.size(); ++i) {
    const TSinkCounts got = rig.Sinks[i]->Counts();
    const bool video = IsEqualGUID(majors[i], MEDIATYPE_Video);
    SCOPED_TRACE(video ? "video" : "audio");
    EXPECT_EQ(got.NewSegments, std::vector<REFERENCE_TIME>{3 * kSecond / 2});
    EXPECT_TRUE(got.FirstWasSyncPoint);
    EXPECT_GT(got.Packets, 0);
    EXPECT_LE(got.FirstStart, kSecond / 10);
    // Video from the key frame about 1 s in, not from the one at the start
    // (1.5 s back); the other streams' packets interleaved before that key
    // frame come from a little further back.
    EXPECT_GE(got.FirstStart, video ? -kSecond : -2 * kSecond);
  }
}

TEST_P(ParserTest, TextFileIsRefusedAsAnUnsupportedStream) {
  TParserRig rig(Source("bad.mpg"));
  EXPECT_EQ(rig.ConnectInput(), VFW_E_UNSUPPORTED_STREAM);
  EXPECT_TRUE(rig.Outputs().empty());
  TComPtr<IPin> peer;
  EXPECT_EQ(rig.SourcePin()->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(rig.InputPin()->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
}

// Subtitle streams get pins of their own after the picture and the sound,
// described as tracks with the file's tags and flags, and carrying the
// file's attached fonts in their type for the renderer; left unconnected,
// they are skipped like any other track.
TEST_P(ParserTest, SubtitleStreamsArePinsWithTheirTrackAndTheAttachedFonts) {
  TParserRig rig(Source("subs.mkv"));
  ASSERT_EQ(rig.ConnectInput(), S_OK);
  const std::vector<TComPtr<IPin>> outputs = rig.Outputs();
  ASSERT_EQ(outputs.size(), 4u);
  struct TExpected {
    const char* Language;
    const char* Title;
    bool Default;
  };
  const TExpected expected[] = {{"eng", "", true}, {"fra", "French", false}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const IPin* pin = outputs[2 + i].Get();
    TTrackDescription track;
    ASSERT_EQ(ComPtrFrom(const_cast<IPin*>(pin)).As<ITrackInfo>()->GetTrackDescription(&track), S_OK);
    EXPECT_TRUE(IsEqualGUID(track.MajorType, MEDIATYPE_Subtitle));
    EXPECT_EQ(track.Language, expected[i].Language);
    EXPECT_EQ(track.Title, expected[i].Title);
    EXPECT_EQ(track.Codec, "subrip");
    EXPECT_EQ(track.Default, expected[i].Default);
    PIN_INFO info{};
    ASSERT_EQ(const_cast<IPin*>(pin)->QueryPinInfo(&info), S_OK);
    if (info.pFilter) info.pFilter->Release();
    EXPECT_EQ(std::wstring(info.achName), i == 0 ? L"Subtitle" : L"Subtitle 2");
    TComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(const_cast<IPin*>(pin)->EnumMediaTypes(types.Put()), S_OK);
    AM_MEDIA_TYPE* type = nullptr;
    ASSERT_EQ(types->Next(1, &type, nullptr), S_OK);
    EXPECT_TRUE(IsEqualGUID(type->majortype, MEDIATYPE_Subtitle));
    const std::vector<std::uint8_t> packed = CodecFormatFonts(*type);
    std::vector<TSubtitleFont> fonts;
    EXPECT_TRUE(UnpackSubtitleFonts(packed.data(), packed.size(), &fonts));
    ASSERT_EQ(fonts.size(), 1u);
    EXPECT_EQ(fonts[0].Name, "attached.ttf");
    EXPECT_EQ(std::string(fonts[0].Data.begin(), fonts[0].Data.end()), "not really a font");
    DeleteMediaType(type);
  }
  // The picture's and the sound's types carry no fonts.
  TComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(outputs[0]->EnumMediaTypes(types.Put()), S_OK);
  AM_MEDIA_TYPE* type = nullptr;
  ASSERT_EQ(types->Next(1, &type, nullptr), S_OK);
  EXPECT_TRUE(CodecFormatFonts(*type).empty());
  DeleteMediaType(type);
}

INSTANTIATE_TEST_SUITE_P(PlainAndCompressed, ParserTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Compressed" : "Plain"; });

class ParserFaultTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterMemoryAllocator(); }
};

TEST_F(ParserFaultTest, RandomBytesInTheMiddleNeitherCrashNorHang) {
  std::mt19937 random(1234);
  for (const char* name : {"clip.mpg", "clip.ts", "clip.mp4", "clip.avi", "clip.mkv"}) {
    SCOPED_TRACE(name);
    std::vector<BYTE> bytes = ReadFileBytes(MediaPath(name));
    const std::size_t from = bytes.size() * 2 / 5, count = std::min<std::size_t>(20000, bytes.size() / 5);
    for (std::size_t i = from; i < from + count; ++i) bytes[i] = static_cast<BYTE>(random());
    const std::string path = ::testing::TempDir() + "damaged_" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    {
      TParserRig rig(MakeFileSource(path, false));
      ASSERT_EQ(rig.ConnectInput(), S_OK);
      rig.ConnectOutputs();
      rig.Pause();
      // Every pin ends (with or without an error event), nothing hangs.
      EXPECT_TRUE(rig.WaitForAllEnds());
      rig.Stop();
    }
    std::filesystem::remove(path);
  }
}

TEST_F(ParserFaultTest, AStreamNoFormatFitsIsProbedOnceHoweverManyTypesTheSourceOffers) {
  // The same bytes offered under one type and under seven: the refusal of
  // the first attempt answers the others, with not one read more.
  std::vector<std::size_t> reads;
  for (int subtypes : {1, 7}) {
    SCOPED_TRACE(subtypes);
    TComPtr<TRecordingReader> reader(new TRecordingReader(MakeFileReader(MediaPath("bad.mpg"), false).Get()));
    TParserRig rig(MakeReaderSource(reader.Get(), subtypes));
    EXPECT_EQ(rig.ConnectInput(), VFW_E_UNSUPPORTED_STREAM);
    const TRecordingReader::TRecords records = reader->Records();
    reads.push_back(records.Requests.size() + records.SyncReads.size());
    EXPECT_GT(reads.back(), 0u);

    // Another reader is probed afresh by the same parser, and fits.
    TTestSource good = MakeFileSource(MediaPath("clip.mpg"), false);
    EXPECT_EQ(good.Pin->Connect(rig.InputPin(), nullptr), S_OK);
    EXPECT_FALSE(rig.Outputs().empty());
    good.Pin->Disconnect();
    rig.InputPin()->Disconnect();
  }
  EXPECT_EQ(reads[0], reads[1]);
}

TEST_F(ParserFaultTest, ReadFailureEndsEveryStreamAndPostsErrorAbort) {
  // Read directly, and through a small read-ahead, so that streaming reads
  // beyond what probing fetched; the failure starts once the stream is open.
  for (const TParserAVIO::TOptions& io :
       {TParserAVIO::TOptions{}, TParserAVIO::TOptions{{4096, 4, 4, 0}, 4096}}) {
    SCOPED_TRACE(io.Reader.DirectBytesPerSecond > 0 ? "direct" : "read ahead");
    TComPtr<TRecordingReader> reader(new TRecordingReader(MakeFileReader(MediaPath("clip.mpg"), false).Get()));
    TParserRig rig(MakeReaderSource(reader.Get()), io);
    ASSERT_EQ(rig.ConnectInput(), S_OK);
    rig.ConnectOutputs();
    reader->SetFailFrom(150000);
    rig.Pause();
    ASSERT_TRUE(rig.WaitForAllEnds());
    rig.Stop();
    ASSERT_EQ(rig.Events().size(), 1u);
    EXPECT_EQ(rig.Events()[0].Code, EC_ERRORABORT);
    EXPECT_EQ(rig.Events()[0].Param1, reader->FailWith);
    for (TPacketSinkPin* sink : rig.Sinks) EXPECT_GT(sink->Counts().Packets, 0);
  }
}

// A reader failure whose code libavformat's glue turns into AVERROR_EXIT
// (E_ABORT, VFW_E_WRONG_STATE) while nobody interrupted the parser is still
// a failure: every stream ends and EC_ERRORABORT carries the code, never a
// demux thread that stops without a word.
TEST_F(ParserFaultTest, AFailureThatLooksLikeAStopStillEndsTheStreamsWithTheCode) {
  for (const HRESULT code : {E_ABORT, VFW_E_WRONG_STATE}) {
    SCOPED_TRACE(::testing::Message() << std::hex << code);
    TComPtr<TRecordingReader> reader(new TRecordingReader(MakeFileReader(MediaPath("clip.mpg"), false).Get()));
    std::atomic<bool> armed{false};
    reader->SetAnswer([&armed, code](LONGLONG position, LONG length, bool, HRESULT status) {
      return armed.load() && position + length > 150000 ? code : status;
    });
    TParserRig rig(MakeReaderSource(reader.Get()));
    ASSERT_EQ(rig.ConnectInput(), S_OK);
    rig.ConnectOutputs();
    armed = true;
    rig.Pause();
    ASSERT_TRUE(rig.WaitForAllEnds());
    rig.Stop();
    ASSERT_EQ(rig.Events().size(), 1u);
    EXPECT_EQ(rig.Events()[0].Code, EC_ERRORABORT);
    EXPECT_EQ(rig.Events()[0].Param1, code);
  }
}

// A seek whose reads fail answers the reader's code, whether the search
// itself reads (timestamps, clip.mpg) or only the reading on to a key frame
// does (an index, clip.mp4); the old segment stays.
TEST_F(ParserFaultTest, ASeekWhoseReadsFailAnswersTheReadersCode) {
  for (const char* name : {"clip.mpg", "clip.mp4"}) {
    SCOPED_TRACE(name);
    TComPtr<TRecordingReader> reader(new TRecordingReader(MakeFileReader(MediaPath(name), false).Get()));
    TParserRig rig(MakeReaderSource(reader.Get()));
    ASSERT_EQ(rig.ConnectInput(), S_OK);
    rig.ConnectOutputs();
    rig.Pause();
    ASSERT_TRUE(rig.WaitForAllEnds());
    reader->SetFailFrom(0);
    LONGLONG target = 3 * kSecond / 2;
    EXPECT_EQ(rig.Seeking()->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              reader->FailWith);
    LONGLONG current = -1;
    EXPECT_EQ(rig.Seeking()->GetCurrentPosition(&current), S_OK);
    EXPECT_EQ(current, 0);
    rig.Stop();
    for (const TEventGraph::TEvent& event : rig.Events()) {
      EXPECT_EQ(event.Code, EC_ERRORABORT);
      EXPECT_EQ(event.Param1, reader->FailWith);
    }
  }
}

TEST_F(ParserFaultTest, OnePinRefusingSamplesDoesNotStopTheOthers) {
  const std::vector<TStreamCounts> direct = DirectCounts(MediaPath("clip.mp4"));
  TParserRig rig(MakeFileSource(MediaPath("clip.mp4"), false));
  ASSERT_EQ(rig.ConnectInput(), S_OK);
  rig.ConnectOutputs();
  ASSERT_EQ(rig.Sinks.size(), 2u);
  rig.Sinks[0]->RefuseAfter = 3;
  rig.Pause();
  ASSERT_TRUE(rig.Sinks[1]->WaitForEnd(kWaitMs));
  EXPECT_EQ(rig.Sinks[1]->Counts().Packets, direct[1].Packets);
  // The audio can end before the video pin's thread has offered its first
  // samples; wait for the three it takes before it starts refusing.
  ASSERT_TRUE(rig.Sinks[0]->WaitForPackets(3, kWaitMs));
  EXPECT_EQ(rig.Sinks[0]->Counts().Packets, 3);
  EXPECT_EQ(rig.Sinks[0]->Counts().EndOfStreams, 0);
}

// Each output pin describes its stream as a track; a stream whose pin is
// left unconnected is skipped by the demuxer: none of its packets is read
// (after a seek to the start, which drops what the probe buffered), while
// the connected one gets every packet. The seek itself searches over every
// stream as before: with the video skipped the audio still starts at its
// first packet.
TEST_F(ParserFaultTest, PinsDescribeTheirTracksAndTheStreamsOfUnconnectedPinsAreNeverRead) {
  const std::vector<TStreamCounts> direct = DirectCounts(MediaPath("clip.mp4"));
  ASSERT_EQ(direct.size(), 2u);
  for (const std::size_t connected : {0u, 1u}) {
    SCOPED_TRACE(connected == 0 ? "video only" : "audio only");
    TParserRig rig(MakeFileSource(MediaPath("clip.mp4"), false));
    ASSERT_EQ(rig.ConnectInput(), S_OK);
    const std::vector<TComPtr<IPin>> outputs = rig.Outputs();
    ASSERT_EQ(outputs.size(), 2u);
    std::vector<TTrackDescription> tracks(2);
    for (std::size_t i = 0; i < 2; ++i) {
      const auto info = TComPtr<IPin>(outputs[i]).As<ITrackInfo>();
      ASSERT_TRUE(info);
      ASSERT_EQ(info->GetTrackDescription(&tracks[i]), S_OK);
    }
    EXPECT_TRUE(IsEqualGUID(tracks[0].MajorType, MEDIATYPE_Video));
    EXPECT_EQ(tracks[0].Codec, "h264");
    EXPECT_TRUE(IsEqualGUID(tracks[1].MajorType, MEDIATYPE_Audio));
    EXPECT_EQ(tracks[1].Codec, "aac");
    EXPECT_EQ(tracks[1].Language, "und");

    TPacketSinkPin* sink = rig.ConnectOutput(connected);
    LONGLONG start = 0;
    ASSERT_EQ(rig.Seeking()->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              S_OK);
    rig.Pause();
    ASSERT_TRUE(sink->WaitForEnd(kWaitMs));
    rig.Stop();
    EXPECT_EQ(sink->Counts().Packets, direct[connected].Packets);
    LONGLONG read[2] = {-1, -1};
    for (std::size_t i = 0; i < 2; ++i)
      ASSERT_EQ(TComPtr<IPin>(outputs[i]).As<ITrackInfo>()->GetPacketsRead(&read[i]), S_OK);
    // All but those the seek's search read up to the first key frame.
    EXPECT_GT(read[connected], direct[connected].Packets / 2);
    EXPECT_LE(read[connected], direct[connected].Packets);
    EXPECT_EQ(read[1 - connected], 0);
  }
}

int OpenDescriptorsOf(const std::string& path) {
  int count = 0;
  const auto target = std::filesystem::canonical(path);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == target) ++count;
  }
  return count;
}

TEST_F(ParserFaultTest, StopWhileASinkHoldsASampleThenReleaseFreesEverything) {
  const std::string path = MediaPath("clip.mpg");
  {
    TParserRig rig(MakeFileSource(path, false));
    EXPECT_EQ(OpenDescriptorsOf(path), 1);
    ASSERT_EQ(rig.ConnectInput(), S_OK);
    rig.ConnectOutputs();
    for (TPacketSinkPin* sink : rig.Sinks) sink->HoldAfter = 2;  // like paused renderers
    rig.Pause();
    for (TPacketSinkPin* sink : rig.Sinks) ASSERT_TRUE(sink->WaitUntilHolding(kWaitMs));
    // The parser's Stop releases the held samples (a flush downstream) and
    // joins its threads even though the sinks themselves are still paused.
    EXPECT_EQ(rig.Parser()->Stop(), S_OK);
    for (TPacketSinkPin* sink : rig.Sinks) EXPECT_EQ(sink->Counts().EndOfStreams, 0);
  }
  // The file closes with the engine, which goes with the source pin and the
  // parser's reader reference: everything was released.
  EXPECT_EQ(OpenDescriptorsOf(path), 0);
}

TEST_F(ParserFaultTest, DisconnectingTheInputRemovesTheOutputsAndReconnectWorks) {
  TParserRig rig(MakeFileSource(MediaPath("clip.avi"), false));
  ASSERT_EQ(rig.ConnectInput(), S_OK);
  EXPECT_EQ(rig.ConnectOutputs().size(), 2u);
  std::vector<TComPtr<IPin>> outputs = rig.Outputs();
  ASSERT_EQ(rig.SourcePin()->Disconnect(), S_OK);
  ASSERT_EQ(rig.InputPin()->Disconnect(), S_OK);
  EXPECT_TRUE(rig.Outputs().empty());
  for (TPacketSinkPin* sink : rig.Sinks) EXPECT_FALSE(sink->IsConnected());
  for (TComPtr<IPin>& old : outputs) {
    TComPtr<IPin> peer;
    EXPECT_EQ(old->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
  }

  ASSERT_EQ(rig.ConnectInput(), S_OK);
  EXPECT_EQ(rig.Outputs().size(), 2u);
}

}  // namespace

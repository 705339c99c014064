/*
 * Builds the two ends of a parser test and an independent reference to judge it by. At the input,
 * a recording wrapper around a real reader notes requests, synchronous reads and flushes, and can
 * hold, fail or alter what it returns. That reader, or the player's own source filter, feeds the
 * parser through a stream output pin; a sink pin then tallies the packets it receives. A plain
 * FFmpeg pass over the same file gives per-stream tallies from the same checksum helpers, so the
 * two sides can be compared. Wrapper and sink each guard their state with FMutex, and FChanged
 * wakes tests waiting on it.
 */
#include "tests/platform/ffmpeg/parser_test_support.h"

#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "filter/async_io.h"
#include "filter/src_filter.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/uuids.h"
#include "platform/ffmpeg/codec_format.h"
#include "platform/ffmpeg/ffmpeg_ptr.h"
#include "platform/rtl/stream_adapter.h"
#include "platform/rtl/streams.h"
#include "player/source_stream.h"

std::string MediaPath(const std::string& name) {
  const char* dir = std::getenv("FLUVORA_TEST_MEDIA");
  if (!dir) throw std::runtime_error("FLUVORA_TEST_MEDIA is not set");
  return std::string(dir) + "/" + name;
}

std::vector<BYTE> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Feeding the previous result back in gives the CRC of all the bytes joined together, so two
// tallies agree however the bytes were split, but only if they came in the same order.
std::uint32_t ContinueChecksum(std::uint32_t sum, const BYTE* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32(sum, data, static_cast<uInt>(size)));
}

// The type goes in as one byte ahead of the data, so equal bytes under another type change the
// sum, and an empty entry still counts.
std::uint32_t ContinueSideDataChecksum(std::uint32_t sum, int type, const BYTE* data, std::size_t size) {
  const BYTE tag = static_cast<BYTE>(type);
  sum = ContinueChecksum(sum, &tag, 1);
  // Given a null pointer, crc32 returns its initial value 0 and the sum so far would be lost, so
  // empty data skips the call.
  return size > 0 ? ContinueChecksum(sum, data, size) : sum;
}

TComPtr<IAsyncReader> MakeFileReader(const std::string& path, bool compressed, LONGLONG claimedLength) {
  TSourceStream source = BuildSourceStream(std::make_unique<TFileStream>(path), compressed);
  // A negative claim means the stream's own length. Any other value is passed on unchecked, so a
  // test can announce a length past the real end, such as the file size plus 5000.
  const LONGLONG length = claimedLength < 0 ? source.Length : claimedLength;
  TComPtr<IStream> stream(new TStreamAdapter(std::move(source.Stream)));
  return TComPtr<IAsyncReader>(new TAsyncIO(stream.Get(), source.ForwardOnly, length));
}

// ---------------------------------------------------------------------------

namespace {
// Stream samples carry byte positions as times, multiplied by UNITS (10,000,000): a block at byte
// 4096 has the start time 40,960,000,000. Returns -1 for a null sample or one without a time.
LONGLONG SampleOffset(IMediaSample* sample) {
  REFERENCE_TIME start = 0, stop = 0;
  if (!sample || FAILED(sample->GetTime(&start, &stop))) return -1;
  return start / UNITS;
}
// The end is exclusive: a 4096-byte block at 4096 gives 8192.
LONGLONG SampleEnd(IMediaSample* sample) {
  REFERENCE_TIME start = 0, stop = 0;
  if (!sample || FAILED(sample->GetTime(&start, &stop))) return -1;
  return stop / UNITS;
}
}  // namespace

HRESULT TRecordingReader::RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                           IMemAllocator** actual) {
  return FInner->RequestAllocator(preferred, props, actual);
}

HRESULT TRecordingReader::Request(IMediaSample* sample, DWORD user) {
  const HRESULT hr = FInner->Request(sample, user);
  std::lock_guard lock(FMutex);
  // The offset is noted even when the inner reader refuses the request, but only accepted requests
  // count as outstanding, since only those come back through WaitForNext.
  FRecords.Requests.push_back(SampleOffset(sample));
  if (SUCCEEDED(hr)) ++FOutstanding;
  return hr;
}

HRESULT TRecordingReader::WaitForNext(DWORD timeoutMs, IMediaSample** sample, DWORD* user) {
  {
    std::unique_lock lock(FMutex);
    // A held wait parks here, before it reaches the inner reader, until BeginFlush sets FReleased.
    // The count and the notification let WaitUntilHeld see that the caller is really blocked.
    if (FHold && !FReleased) {
      ++FRecords.WaitsBlocked;
      FChanged.notify_all();
      FChanged.wait(lock, [&] { return FReleased; });
    }
  }
  // Called without FMutex, so that another thread can still flush or read the records while this
  // one waits.
  HRESULT hr = FInner->WaitForNext(timeoutMs, sample, user);
  std::lock_guard lock(FMutex);
  // A returned sample is a finished request whatever its status, so the outstanding count drops
  // for failed and cancelled ones too.
  if (*sample) {
    --FOutstanding;
    // A block fails as soon as it reaches past the limit. With a limit of 20000 and 4096-byte
    // blocks, the one ending at 16384 passes and the one ending at 20480 fails.
    if (SUCCEEDED(hr) && FFailFrom >= 0 && SampleEnd(*sample) > FFailFrom) hr = FailWith;
    BYTE* buffer = nullptr;
    if (FAnswer && hr != VFW_E_TIMEOUT && SUCCEEDED((*sample)->GetPointer(&buffer))) {
      const LONGLONG position = SampleOffset(*sample);
      hr = Answer(position, static_cast<LONG>(SampleEnd(*sample) - position), false, hr, buffer);
    }
  }
  return hr;
}

// Both callers hold FMutex, so calls to FAnswer never overlap and a counter inside it needs no
// lock. For the same reason it must not call the recording methods of this reader.
HRESULT TRecordingReader::Answer(LONGLONG position, LONG length, bool sync, HRESULT status, BYTE* buffer) {
  const HRESULT answer = FAnswer(position, length, sync, status);
  // When the answer turns a result into anything but S_OK, the bytes already read are overwritten,
  // so a caller that serves them anyway fails the comparison with the file.
  if (answer != status && answer != S_OK && length > 0) std::memset(buffer, 0xEE, static_cast<std::size_t>(length));
  return answer;
}

HRESULT TRecordingReader::SyncReadAligned(IMediaSample* sample) { return FInner->SyncReadAligned(sample); }

HRESULT TRecordingReader::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
  {
    std::lock_guard lock(FMutex);
    FRecords.SyncReads.emplace_back(position, length);
    // Counts synchronous reads made while queued requests are still uncollected; tests expect none
    // where the read-ahead should have been gathered first.
    if (FOutstanding > 0) ++FRecords.SyncReadsWhileQueued;
    // The failure returns before the inner read, so the buffer stays untouched and FAnswer is not
    // asked.
    if (FFailFrom >= 0 && position + length > FFailFrom) return FailWith;
  }
  const HRESULT hr = FInner->SyncRead(position, length, buffer);
  if (!FAnswer) return hr;
  std::lock_guard lock(FMutex);
  return Answer(position, length, true, hr, buffer);
}

HRESULT TRecordingReader::Length(LONGLONG* total, LONGLONG* available) { return FInner->Length(total, available); }

HRESULT TRecordingReader::BeginFlush() {
  {
    std::lock_guard lock(FMutex);
    ++FRecords.BeginFlushes;
    // The release comes before the inner flush because a held caller is parked in this class,
    // where the inner reader could not wake it.
    FReleased = true;
    FHold = false;  // one flush lifts the hold
    FChanged.notify_all();
  }
  return FInner->BeginFlush();
}

HRESULT TRecordingReader::EndFlush() {
  {
    std::lock_guard lock(FMutex);
    ++FRecords.EndFlushes;
    // Adds up what is still uncollected when a flush ends; zero means every accepted sample was
    // taken back before each EndFlush.
    FRecords.OutstandingAtEndFlush += FOutstanding;
  }
  return FInner->EndFlush();
}

// Applies to queued and synchronous reads alike; a negative offset turns the failures off.
void TRecordingReader::SetFailFrom(LONGLONG offset) {
  std::lock_guard lock(FMutex);
  FFailFrom = offset;
}

void TRecordingReader::HoldCompletions() {
  std::lock_guard lock(FMutex);
  FHold = true;
  FReleased = false;
}

TRecordingReader::TRecords TRecordingReader::Records() {
  std::lock_guard lock(FMutex);
  return FRecords;
}

bool TRecordingReader::WaitUntilHeld(DWORD ms) {
  std::unique_lock lock(FMutex);
  // WaitsBlocked does not drop when a hold ends, so a test that asks late still gets true.
  return FChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return FRecords.WaitsBlocked > 0; });
}

// ---------------------------------------------------------------------------

namespace {
// Output pin that offers a given reader to a parser that pulls its data. Connection goes through
// the pin, while reads go straight to the reader.
class TReaderSourcePin final : public TBCBasePin {
 public:
  TReaderSourcePin(TTestFilter* filter, IAsyncReader* reader, int subtypes)
      : TBCBasePin(L"test source pin", filter, filter->Lock(), L"Output", PINDIR_OUTPUT),
        FReader(reader),
        FSubtypes(subtypes) {}

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && IsEqualGUID(riid, IID_IAsyncReader)) return GetInterface(FReader.Get(), ppv);
    return TBCBasePin::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
    return mt && IsEqualGUID(mt->majortype, MEDIATYPE_Stream) ? S_OK : S_FALSE;
  }
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt) override {
    static constexpr GUID kSubtypes[] = {GUID_NULL,          MEDIASUBTYPE_MPEG1Audio, MEDIASUBTYPE_WAVE,
                                         MEDIASUBTYPE_Avi,   MEDIASUBTYPE_AU,         MEDIASUBTYPE_AIFF,
                                         MEDIASUBTYPE_MPEG2_AUDIO};
    // The list ends at the smaller of FSubtypes and the table's seven entries: with 3, positions 0
    // to 2 give a type and position 3 ends it. VFW_S_NO_MORE_ITEMS is a success code, so callers
    // must compare against S_OK.
    if (position < 0 || position >= std::min<int>(FSubtypes, std::size(kSubtypes))) return VFW_S_NO_MORE_ITEMS;
    mt->majortype = MEDIATYPE_Stream;
    mt->subtype = kSubtypes[position];
    return S_OK;
  }
  HRESULT BeginFlush() override { return FReader->BeginFlush(); }
  HRESULT EndFlush() override { return FReader->EndFlush(); }

 private:
  TComPtr<IAsyncReader> FReader;
  const int FSubtypes;
};
}  // namespace

TTestSource MakeReaderSource(IAsyncReader* reader, int subtypes) {
  auto* filter = new TTestFilter();
  TTestSource source;
  source.Pin = filter->AddPin<TReaderSourcePin>(reader, subtypes);
  source.Filter = TComPtr<IBaseFilter>(filter);
  return source;
}

TTestSource MakeFileSource(const std::string& path, bool compressed) {
  TSourceStream source = BuildSourceStream(std::make_unique<TFileStream>(path), compressed);
  auto* filter = new TCustomSrcFilter(std::move(source.Stream), source.ForwardOnly, source.Length);
  TTestSource result;
  result.Filter = TComPtr<IBaseFilter>(filter);  // the pin's own hold is dropped with the last outside one
  result.Pin = filter->Pin();
  return result;
}

// ---------------------------------------------------------------------------

TPacketSinkPin::TPacketSinkPin(TTestFilter* filter)
    : TBCBaseInputPin(L"packet sink pin", filter, filter->Lock(), L"In") {}

HRESULT TPacketSinkPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  return mt && IsEqualGUID(mt->subtype, MEDIASUBTYPE_FFmpegPacket) && CodecFormatOf(*mt) ? S_OK : S_FALSE;
}

// Packets are tallied only if the base pin accepts them and no refusal, hold or flush applies.
// Refused ones return S_FALSE and leave the counts alone.
HRESULT TPacketSinkPin::Receive(IMediaSample* sample) {
  HRESULT hr = TBCBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  std::unique_lock lock(FMutex);
  if (RefuseAfter >= 0 && FCounts.Packets >= RefuseAfter) return S_FALSE;
  // With HoldAfter at 3, three packets are counted and the fourth blocks here until a flush
  // begins, then is dropped. The wait gives up FMutex, so BeginFlush can get in from another
  // thread.
  if (HoldAfter >= 0 && FCounts.Packets == HoldAfter && !FFlushing) {
    FHolding = true;
    FChanged.notify_all();
    FChanged.wait(lock, [&] { return FFlushing; });
    FHolding = false;
    return S_FALSE;
  }
  if (FFlushing) return S_FALSE;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const LONG length = sample->GetActualDataLength();
  REFERENCE_TIME start = 0, stop = 0;
  const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
  const bool discontinuity = sample->IsDiscontinuity() == S_OK;
  TSinkCounts& c = FCounts;
  if (c.Packets == 0) {
    c.FirstWasDiscontinuity = discontinuity;
    c.FirstWasSyncPoint = sample->IsSyncPoint() == S_OK;
    c.FirstStart = start;
    c.MinStart = c.MaxStart = start;
  }
  ++c.Packets;
  c.Bytes += length;
  c.Checksum = ContinueChecksum(c.Checksum, data, static_cast<std::size_t>(length));
  for (const TPacketSideData& blob : SamplePacketSideData(sample)) {
    ++c.SideDataEntries;
    c.SideDataChecksum = ContinueSideDataChecksum(c.SideDataChecksum, blob.Type, blob.Data, blob.Size);
  }
  if (sample->IsSyncPoint() == S_OK) ++c.SyncPoints;
  if (discontinuity) ++c.Discontinuities;
  if (!timed) ++c.Untimed;
  if (timed) {
    c.MinStart = std::min(c.MinStart, start);
    c.MaxStart = std::max(c.MaxStart, start);
  }
  FChanged.notify_all();
  return S_OK;
}

HRESULT TPacketSinkPin::EndOfStream() {
  std::lock_guard lock(FMutex);
  ++FCounts.EndOfStreams;
  FChanged.notify_all();
  return S_OK;
}

HRESULT TPacketSinkPin::BeginFlush() {
  TBCBaseInputPin::BeginFlush();
  std::lock_guard lock(FMutex);
  // Ends a hold in Receive and keeps later packets out of the counts until EndFlush.
  FFlushing = true;
  ++FCounts.Flushes;
  FChanged.notify_all();
  return S_OK;
}

HRESULT TPacketSinkPin::EndFlush() {
  TBCBaseInputPin::EndFlush();
  std::lock_guard lock(FMutex);
  FFlushing = false;
  return S_OK;
}

HRESULT TPacketSinkPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  TBCBaseInputPin::NewSegment(start, stop, rate);
  std::lock_guard lock(FMutex);
  FCounts.NewSegments.push_back(start);
  return S_OK;
}

TSinkCounts TPacketSinkPin::Counts() {
  std::lock_guard lock(FMutex);
  return FCounts;
}

void TPacketSinkPin::ResetCounts() {
  std::lock_guard lock(FMutex);
  // Packets and ends of stream start again from zero, so HoldAfter, RefuseAfter and the waits
  // count from here. A flush in progress is not affected.
  FCounts = TSinkCounts{};
}

bool TPacketSinkPin::WaitForEnd(DWORD ms) {
  std::unique_lock lock(FMutex);
  return FChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return FCounts.EndOfStreams > 0; });
}

bool TPacketSinkPin::WaitUntilHolding(DWORD ms) {
  std::unique_lock lock(FMutex);
  // True only while Receive is actually parked, since FHolding is cleared again when the hold
  // ends.
  return FChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return FHolding; });
}

bool TPacketSinkPin::WaitForPackets(int n, DWORD ms) {
  std::unique_lock lock(FMutex);
  return FChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return FCounts.Packets >= n; });
}

// ---------------------------------------------------------------------------

std::vector<TStreamCounts> DirectCounts(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("open " + path);
  // Owns the context from here on, so the throw below still closes the file.
  TAVFormatContextPtr format(raw);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) throw std::runtime_error("stream info " + path);
  // Maps a stream index to its place in counts, with -1 for streams that are neither video nor
  // audio. Streams of video, data and audio give 0, -1, 1 and two counts.
  std::vector<int> slot(format->nb_streams, -1);
  std::vector<TStreamCounts> counts;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVMediaType type = format->streams[i]->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) {
      slot[i] = static_cast<int>(counts.size());
      counts.emplace_back();
    }
  }
  TAVPacketPtr packet = MakeAVPacket();
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    const int s = slot[static_cast<std::size_t>(packet->stream_index)];
    if (s >= 0) {
      TStreamCounts& c = counts[static_cast<std::size_t>(s)];
      ++c.Packets;
      c.Bytes += packet->size;
      c.Checksum = ContinueChecksum(c.Checksum, packet->data, static_cast<std::size_t>(packet->size));
      // Entries are added in ascending type order. The checksum depends on order, so it matches
      // the sink's only if the sink meets them in the same order.
      for (int type = 0; type < AV_PKT_DATA_NB; ++type) {
        std::size_t size = 0;
        const BYTE* blob = av_packet_get_side_data(packet.get(), static_cast<AVPacketSideDataType>(type), &size);
        if (!blob) continue;
        ++c.SideDataEntries;
        c.SideDataChecksum = ContinueSideDataChecksum(c.SideDataChecksum, type, blob, size);
      }
      if (packet->flags & AV_PKT_FLAG_KEY) ++c.KeyFrames;
    }
    // The one packet is reused, so its data must be released before the next read, for skipped
    // streams as well.
    av_packet_unref(packet.get());
  }
  return counts;
}

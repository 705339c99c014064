// Fixtures for the parser's tests: corpus paths and bytes, the reader
// engine over a corpus file (plain or compressed), a reader wrapper that
// records and scripts what the parser asks of it, the source the parser is
// connected to, a counting sink for the parser's output pins, and the
// packet counts libavformat itself reads from a file (side data included).
//
// Threads: TRecordingReader is called by the parser's threads and read by
// the test; its mutex guards the records. TPacketSinkPin is fed by a
// parser delivery thread; its mutex guards the counts, and WaitForEnd lets
// the test wait without sleeping.
#pragma once

#include <condition_variable>
#include <functional>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/com.h"
#include "platform/dshow/dshow.h"
#include "platform/framework/base_input_pin.h"
#include "platform/rtl/sync.h"
#include "tests/support/dshow_test_pins.h"

std::string MediaPath(const std::string& name);
std::vector<BYTE> ReadFileBytes(const std::string& path);

// The reader engine over a corpus file. compressed: through the player's
// deflated in-memory copy (forward only). claimedLength: the length the
// engine is told (0: let it probe; -1: the file's size).
TComPtr<IAsyncReader> MakeFileReader(const std::string& path, bool compressed, LONGLONG claimedLength = -1);

// Forwards to an inner reader, recording the calls, and can fail reads of
// bytes from FailFrom on or hold every completion until a flush.
class TRecordingReader final : public TInterfacedObject<IAsyncReader> {
 public:
  explicit TRecordingReader(IAsyncReader* inner) : FInner(inner) {}

  HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props, IMemAllocator** actual) override;
  HRESULT Request(IMediaSample* sample, DWORD user) override;
  HRESULT WaitForNext(DWORD timeoutMs, IMediaSample** sample, DWORD* user) override;
  HRESULT SyncReadAligned(IMediaSample* sample) override;
  HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
  HRESULT Length(LONGLONG* total, LONGLONG* available) override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

  // Reads that reach this offset fail with FailWith from now on (-1: none);
  // may be called while the reader is in use.
  void SetFailFrom(LONGLONG offset);
  const HRESULT FailWith = MakeHResult(0x8007001F);  // ERROR_GEN_FAILURE
  // Completions wait until the next BeginFlush (once).
  void HoldCompletions();
  // Decides the status of every finished read (queued or synchronous) from
  // its range, whether it was synchronous and what the inner reader
  // answered; a changed status other than S_OK leaves the read's buffer
  // filled with 0xEE, as a read that never happened would. Set before use.
  using TAnswer = std::function<HRESULT(LONGLONG position, LONG length, bool sync, HRESULT status)>;
  void SetAnswer(TAnswer answer) { FAnswer = std::move(answer); }

  struct TRecords {
    std::vector<LONGLONG> Requests;                      // start offsets
    std::vector<std::pair<LONGLONG, LONG>> SyncReads;    // position, length
    int BeginFlushes = 0;
    int EndFlushes = 0;
    int OutstandingAtEndFlush = 0;  // requests not yet collected at any EndFlush
    int SyncReadsWhileQueued = 0;   // SyncRead calls made with requests not yet collected
    int WaitsBlocked = 0;           // WaitForNext calls that waited for a flush
  };
  TRecords Records();
  // Blocks until a WaitForNext is held (HoldCompletions) or ms pass.
  bool WaitUntilHeld(DWORD ms);

 private:
  HRESULT Answer(LONGLONG position, LONG length, bool sync, HRESULT status, BYTE* buffer);

  TComPtr<IAsyncReader> FInner;
  TAnswer FAnswer;  // set before use, then only read
  std::mutex FMutex;
  std::condition_variable FChanged;
  TRecords FRecords;       // guarded by FMutex
  LONGLONG FFailFrom = -1;  // guarded by FMutex
  int FOutstanding = 0;    // guarded by FMutex
  bool FHold = false;      // guarded by FMutex
  bool FReleased = false;  // guarded by FMutex
};

// A source filter whose one output pin offers MEDIATYPE_Stream (with up to
// seven subtypes, GUID_NULL first) and hands out the given reader, like the
// player's source filter.
struct TTestSource {
  TComPtr<IBaseFilter> Filter;
  IPin* Pin = nullptr;  // owned by Filter
};
TTestSource MakeReaderSource(IAsyncReader* reader, int subtypes = 1);
// The player's source filter (TCustomSrcFilter) over a corpus file, plain
// or compressed, built as the player builds it.
TTestSource MakeFileSource(const std::string& path, bool compressed);

// What one sink pin saw.
struct TSinkCounts {
  int Packets = 0;
  std::int64_t Bytes = 0;
  std::uint32_t Checksum = 0;  // adler-like sum over all bytes, in order
  int SideDataEntries = 0;     // packet side data blobs, all samples
  std::uint32_t SideDataChecksum = 0;  // ContinueSideDataChecksum over the blobs
  int SyncPoints = 0;
  int Discontinuities = 0;
  int Untimed = 0;
  bool FirstWasDiscontinuity = false;
  bool FirstWasSyncPoint = false;
  REFERENCE_TIME FirstStart = 0;
  REFERENCE_TIME MinStart = 0, MaxStart = 0;
  std::vector<REFERENCE_TIME> NewSegments;  // start of each NewSegment
  int EndOfStreams = 0;
  int Flushes = 0;
};

// An input pin that takes the parser's packet type and counts what
// arrives. With HoldAfter >= 0, the sample after that many blocks in
// Receive until a flush (as a paused renderer holds its first sample).
class TPacketSinkPin final : public TBCBaseInputPin {
 public:
  explicit TPacketSinkPin(TTestFilter* filter);

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  int HoldAfter = -1;
  // After this many samples Receive answers S_FALSE (downstream stops).
  int RefuseAfter = -1;

  TSinkCounts Counts();
  void ResetCounts();
  // Waits (up to ms) for EndOfStream, for a held sample, for n packets.
  bool WaitForEnd(DWORD ms);
  bool WaitUntilHolding(DWORD ms);
  bool WaitForPackets(int n, DWORD ms);

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  TSinkCounts FCounts;   // guarded by FMutex
  bool FHolding = false;  // guarded by FMutex
  bool FFlushing = false; // guarded by FMutex
};

struct TStreamCounts {
  int Packets = 0;
  std::int64_t Bytes = 0;
  std::uint32_t Checksum = 0;
  int SideDataEntries = 0;
  std::uint32_t SideDataChecksum = 0;
  int KeyFrames = 0;
};
// libavformat's own reading of the file: per audio/video stream, in stream
// order, what av_read_frame delivers.
std::vector<TStreamCounts> DirectCounts(const std::string& path);
// The checksum TSinkCounts and TStreamCounts use, continued over data.
std::uint32_t ContinueChecksum(std::uint32_t sum, const BYTE* data, std::size_t size);
// The side data checksum, continued over one blob: its type, then its
// bytes (the blobs of a packet in the order of their types).
std::uint32_t ContinueSideDataChecksum(std::uint32_t sum, int type, const BYTE* data, std::size_t size);

#include "player/http_stream.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// The most header bytes one transfer takes (its redirects' too); real
// servers send a few KiB.
constexpr std::int64_t kMaxHeaderBytes = 256 * 1024;

// libcurl's process-wide set-up, once, before the first handle.
void InitCurlOnce() {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) throw EStreamError(std::string("libcurl cannot start: ") + curl_easy_strerror(init));
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// A decimal number of 0 or more, or -1 for anything else.
std::int64_t ParseCount(const std::string& text) {
  if (text.empty() || text.size() > 18) return -1;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*": -1). False when malformed.
bool ParseContentRange(const std::string& value, std::int64_t& first, std::int64_t& total) {
  const std::string v = Lower(value);
  if (v.rfind("bytes ", 0) != 0) return false;
  const auto dash = v.find('-', 6);
  const auto slash = v.find('/', 6);
  if (dash == std::string::npos || slash == std::string::npos || dash > slash) return false;
  first = ParseCount(Trim(v.substr(6, dash - 6)));
  const std::int64_t last = ParseCount(Trim(v.substr(dash + 1, slash - dash - 1)));
  const std::string totalText = Trim(v.substr(slash + 1));
  total = totalText == "*" ? -1 : ParseCount(totalText);
  return first >= 0 && last >= first && (totalText == "*" || total > last);
}

bool IsDrop(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::size_t THttpRequestLog::Start(std::int64_t offset) {
  const TMutexLock lock(FLock);
  FRequests.push_back({offset, 0, -1, 0, true});
  return FRequests.size() - 1;
}

void THttpRequestLog::Finish(std::size_t index, const TRequest& request) {
  const TMutexLock lock(FLock);
  FRequests.at(index) = request;
}

std::vector<THttpRequestLog::TRequest> THttpRequestLog::Requests() const {
  const TMutexLock lock(FLock);
  return FRequests;
}

int THttpFill::Percent() const {
  if (Want <= 0) return 0;
  return static_cast<int>(std::clamp<std::int64_t>(Have, 0, Want) * 100 / Want);
}

std::optional<THttpFill> THttpWatch::Waiting() {
  const TMutexLock lock(FLock);
  if (!FStream) return std::nullopt;
  return FStream->Waiting();
}

void THttpWatch::Abort() {
  const TMutexLock lock(FLock);
  FAborted = true;
  if (FStream) FStream->Abort();
}

bool THttpWatch::Attach(THttpStream* stream) {
  const TMutexLock lock(FLock);
  FStream = stream;
  return !FAborted;
}

void THttpWatch::Detach(THttpStream* stream) {
  const TMutexLock lock(FLock);
  if (FStream == stream) FStream = nullptr;
}

bool IsHttpUrl(const std::string& text) {
  const std::string head = Lower(text.substr(0, 8));
  return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

// How a transfer ended.
enum class THttpStream::TOutcome : int {
  Complete,  // the body arrived in full
  Stale,     // the reader wants other bytes now, or the stream closes
  Dropped,   // the connection went: worth another try at the same offset
  Failed,    // an answer or error that another try would not change
};

// The transfer thread's own libcurl state. The easy handle is reused for
// every request, so its connection is kept between them.
struct THttpStream::TCurl {
  CURLM* Multi = nullptr;
  CURL* Easy = nullptr;
  curl_slist* Headers = nullptr;
  char ErrorText[CURL_ERROR_SIZE] = {};
  // Who the first response said the file is; later ones must agree.
  std::string ETag;
  std::string LastModified;

  TCurl() = default;
  TCurl(const TCurl&) = delete;
  TCurl& operator=(const TCurl&) = delete;
  ~TCurl() {
    if (Easy) curl_easy_cleanup(Easy);
    if (Multi) curl_multi_cleanup(Multi);
    curl_slist_free_all(Headers);
  }
};

// One GET: its request, the headers of the response as they come (a
// redirect's or an interim response's are dropped at the next status
// line), and what the body has done. Lives on the transfer thread's stack.
class THttpStream::TTransfer {
 public:
  TTransfer(THttpStream& stream, std::uint64_t serial, std::int64_t offset)
      : Stream(stream), Serial(serial), Offset(offset) {}

  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    // 0 makes libcurl give the transfer up (a write error).
    return static_cast<TTransfer*>(self)->Header(std::string(data, size * count)) ? size * count : 0;
  }
  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    return static_cast<TTransfer*>(self)->Body(reinterpret_cast<const std::byte*>(data), size * count);
  }

  // False when the headers grow past kMaxHeaderBytes: a server that sends
  // headers without end must not fill the memory (Failure says why).
  bool Header(const std::string& line) {
    LastData = TClock::now();
    if (FirstByte == TClock::time_point{}) FirstByte = LastData;
    HeaderBytes += static_cast<std::int64_t>(line.size());
    if (HeaderBytes > kMaxHeaderBytes) {
      Failure = "The server's headers are larger than " + std::to_string(kMaxHeaderBytes / 1024) + " KiB";
      return false;
    }
    if (line.rfind("HTTP/", 0) == 0) {
      Status = 0;
      Reason.clear();
      Fields.clear();
      const auto space = line.find(' ');
      if (space != std::string::npos) {
        Status = static_cast<int>(ParseCount(line.substr(space + 1, 3)));
        Reason = Trim(line.size() > space + 4 ? line.substr(space + 4) : std::string());
      }
      return true;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos) return true;
    Fields.emplace_back(Lower(Trim(line.substr(0, colon))), Trim(line.substr(colon + 1)));
    return true;
  }

  std::string Field(const char* name) const {
    for (const auto& [key, value] : Fields)
      if (key == name) return value;
    return {};
  }

  // Judges the final response before its first byte is taken (or at the
  // end of an empty body); false with Failure set when it is refused.
  bool Judge() EXCLUDES(Stream.FLock);
  size_t Body(const std::byte* data, size_t size) EXCLUDES(Stream.FLock);

  THttpStream& Stream;
  const std::uint64_t Serial;
  const std::int64_t Offset;
  int Status = 0;
  std::string Reason;
  std::vector<std::pair<std::string, std::string>> Fields;
  std::int64_t HeaderBytes = 0;  // of every response so far, redirects too
  bool Judged = false;
  bool IsStale = false;
  bool Paused = false;
  std::int64_t Skip = 0;      // body bytes before the offset, to drop
  std::int64_t Received = 0;  // body bytes taken into the cache
  std::string Failure;
  const TClock::time_point Started = TClock::now();
  TClock::time_point LastData = Started;
  TClock::time_point FirstByte{};  // the epoch until the response begins
  std::int64_t Fetched = 0;        // body bytes taken from libcurl
};

bool THttpStream::TTransfer::Judge() {
  Judged = true;
  auto refuse = [this](std::string what) {
    Failure = std::move(what);
    return false;
  };
  if (Status != 200 && Status != 206)
    return refuse("HTTP " + std::to_string(Status) + (Reason.empty() ? "" : " " + Reason));
  const std::string encoding = Lower(Field("content-encoding"));
  if (!encoding.empty() && encoding != "identity") return refuse("refused Content-Encoding \"" + encoding + "\"");

  std::int64_t total = -1;
  if (Status == 206) {
    std::int64_t first = -1;
    if (!ParseContentRange(Field("content-range"), first, total))
      return refuse("bad Content-Range \"" + Field("content-range") + "\"");
    if (first != Offset) return refuse("the server sent bytes from " + std::to_string(first) + ", not " +
                                       std::to_string(Offset));
  } else {
    total = ParseCount(Field("content-length"));
    Skip = Offset;  // a whole body from its first byte
  }

  TCurl& curl = *Stream.FCurl;
  TMutexLock lock(Stream.FLock);
  if (!Stream.FOpened) {
    Stream.FLength = total;
    Stream.FForwardOnly = Status != 206 || total < 0;
    // A forward-only stream never comes back to an end by a jump.
    if (!Stream.FForwardOnly) Stream.FEnds.SetLength(total);
    curl.ETag = Field("etag");
    curl.LastModified = Field("last-modified");
    Stream.FOpened = true;
    Stream.FArrived.notify_all();
    return true;
  }
  const bool sameTag = curl.ETag.empty() ? curl.LastModified == Field("last-modified") : curl.ETag == Field("etag");
  if (!sameTag || (Stream.FLength >= 0 && total != Stream.FLength))
    return refuse("the file changed on the server while it was read");
  return true;
}

size_t THttpStream::TTransfer::Body(const std::byte* data, size_t size) {
  if (!Judged && !Judge()) return 0;  // fails the transfer with a write error
  TMutexLock lock(Stream.FLock);
  if (Stream.FWantSerial != Serial || Stream.FClosing) {
    IsStale = true;
    return 0;
  }
  auto n = static_cast<std::int64_t>(size);
  if (Skip < n && !Stream.RoomLocked()) {
    // Taken again from the start when the transfer goes on.
    Paused = true;
    Stream.FNeedsUnpause = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  LastData = TClock::now();
  const std::int64_t skipped = std::min(Skip, n);
  Skip -= skipped;
  data += skipped;
  n -= skipped;
  if (Stream.FLength >= 0) n = std::min(n, Stream.FLength - Stream.FEnd);  // never past the length
  Received += n;
  Stream.FEnds.Keep(Stream.FEnd, data, n);
  const std::int64_t keepFrom = Stream.FPosition - Stream.FOptions.Behind;
  if (Stream.FEnd + n <= keepFrom) {
    // A forward jump reads through bytes nobody will look at.
    Stream.RecycleLocked(Stream.FBlocks.size());
    Stream.FEnd += n;
    Stream.FStart = Stream.FEnd;
  } else {
    while (n > 0) {
      const auto index = static_cast<std::size_t>(Stream.FEnd / kHttpBlockSize - Stream.FStart / kHttpBlockSize);
      if (index == Stream.FBlocks.size()) Stream.FBlocks.push_back(Stream.NewBlockLocked());
      const std::int64_t at = Stream.FEnd % kHttpBlockSize;
      const std::int64_t piece = std::min(n, kHttpBlockSize - at);
      std::memcpy(Stream.FBlocks[index].get() + at, data, static_cast<std::size_t>(piece));
      Stream.FEnd += piece;
      data += piece;
      n -= piece;
    }
    Stream.TrimLocked();
  }
  Fetched += static_cast<std::int64_t>(size);
  if (Stream.FWaiting > 0) Stream.FArrived.notify_all();
  return size;
}

THttpStream::THttpStream(const std::string& url, THttpStreamOptions options)
    : FUrl(url), FOptions(std::move(options)), FCurl(std::make_unique<TCurl>()) {
  const std::string cannot = "Cannot open URL \"" + FUrl + "\". ";
  InitCurlOnce();
  {
    // Judge the URL before any connection: http or https, and well formed.
    CURLU* parsed = curl_url();
    if (!parsed) throw EFOpenError(cannot + "Out of memory");
    char* scheme = nullptr;
    CURLUcode code = curl_url_set(parsed, CURLUPART_URL, FUrl.c_str(), 0);
    if (code == CURLUE_OK) code = curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
    const std::string schemeText = scheme ? Lower(scheme) : std::string();
    curl_free(scheme);
    curl_url_cleanup(parsed);
    if (code != CURLUE_OK) throw EFOpenError(cannot + "Not a valid URL: " + curl_url_strerror(code));
    if (schemeText != "http" && schemeText != "https") throw EFOpenError(cannot + "Only http and https URLs are played");
  }

  TCurl& c = *FCurl;
  c.Multi = curl_multi_init();
  c.Easy = curl_easy_init();
  c.Headers = curl_slist_append(nullptr, "Accept-Encoding: identity");
  if (!c.Multi || !c.Easy || !c.Headers) throw EFOpenError(cannot + "Out of memory");
  CURL* e = c.Easy;
  curl_easy_setopt(e, CURLOPT_URL, FUrl.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!FOptions.CaFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, FOptions.CaFile.c_str());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(FOptions.ConnectTimeout.count()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, c.Headers);
  curl_easy_setopt(e, CURLOPT_USERAGENT, "fluvora");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, c.ErrorText);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &TTransfer::OnHeader);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &TTransfer::OnBody);
  // libcurl's default of 16 KiB costs a receive call, a lock and a copy
  // into the cache for every 16 KiB: a third more time on loopback than
  // with 512 KiB at once.
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferSize);

  {
    TMutexLock lock(FLock);
    FWaitSince = TClock::now();
  }
  FThread = std::thread([this] { TransferLoop(); });
  // Seen (and abortable) through the watch from here on.
  if (FOptions.Watch && !FOptions.Watch->Attach(this)) Abort();
  TMutexLock lock(FLock);
  while (!FOpened && FError.empty() && !FAborted) WaitArrivedLocked(lock);
  if (FOpened) return;
  const std::string why = FAborted ? std::string("Aborted") : FError;
  // The thread goes before the stream's members do.
  FClosing = true;
  WakeTransferLocked();
  lock.Unlock();
  FThread.join();
  if (FOptions.Watch) FOptions.Watch->Detach(this);  // before the stream is gone
  throw EFOpenError(cannot + why);
}

THttpStream::~THttpStream() {
  if (FOptions.Watch) FOptions.Watch->Detach(this);
  {
    TMutexLock lock(FLock);
    FClosing = true;
    WakeTransferLocked();
  }
  if (FThread.joinable()) FThread.join();
}

void THttpStream::Abort() noexcept {
  TMutexLock lock(FLock);
  FAborted = true;
  ++FAborts;
  FArrived.notify_all();
}

void THttpStream::ResumeAfterAbort() noexcept {
  TMutexLock lock(FLock);
  FAborted = false;
}

std::optional<THttpFill> THttpStream::Waiting() {
  const TMutexLock lock(FLock);
  if (!FOpened) {
    if (!FError.empty()) return std::nullopt;
    return THttpFill{0, 0, FWaitSince};
  }
  if (!FReadWaits) return std::nullopt;
  // What the read has taken so far, and what of the rest the run holds.
  std::int64_t have = FPosition - FWaitFrom;
  if (FPosition >= FStart && FPosition <= FEnd) have += std::min(FEnd, FWaitTo) - FPosition;
  return THttpFill{have, FWaitTo - FWaitFrom, FWaitSince};
}

void THttpStream::WakeTransferLocked() {
  FWork.notify_all();
  curl_multi_wakeup(FCurl->Multi);  // only writes to libcurl's wake-up pipe
}

void THttpStream::WaitArrivedLocked(TMutexLock& lock) {
  ++FWaiting;
  lock.Wait(FArrived);
  --FWaiting;
}

std::unique_ptr<std::byte[]> THttpStream::NewBlockLocked() {
  if (FSpareBlocks.empty()) return std::make_unique_for_overwrite<std::byte[]>(kHttpBlockSize);
  std::unique_ptr<std::byte[]> block = std::move(FSpareBlocks.back());
  FSpareBlocks.pop_back();
  return block;
}

std::int64_t THttpStream::CacheBound(const THttpStreamOptions& options) {
  // The run: the window and the two blocks its ends may share; the parked
  // run: Behind and the block its end may share; the file's two ends.
  return options.Ahead + 2 * options.Behind + 3 * kHttpBlockSize + kHttpEndCacheBound;
}

void THttpStream::SpareLocked(std::unique_ptr<std::byte[]> block) {
  // Kept only while the run, the parked run and the spares stay within the
  // cache's bound.
  const std::size_t held = FBlocks.size() + FParkedBlocks.size() + FSpareBlocks.size() + 1;
  if (FSpareBlocks.size() < kSpareBlocks && static_cast<std::int64_t>(held) * kHttpBlockSize <= CacheBound(FOptions))
    FSpareBlocks.push_back(std::move(block));
}

void THttpStream::RecycleLocked(std::size_t count) {
  for (; count > 0 && !FBlocks.empty(); --count) {
    std::unique_ptr<std::byte[]> block = std::move(FBlocks.front());
    FBlocks.pop_front();
    SpareLocked(std::move(block));
  }
}

bool THttpStream::RoomLocked() const {
  return FEnd - FPosition < FOptions.Ahead && (FForwardOnly || FPosition <= FEnd + FOptions.Ahead);
}

void THttpStream::UnpauseIfRoomLocked() {
  if (FNeedsUnpause && RoomLocked()) {
    FNeedsUnpause = false;
    WakeTransferLocked();
  }
}

void THttpStream::ParkLocked() {
  while (!FParkedBlocks.empty()) {
    std::unique_ptr<std::byte[]> block = std::move(FParkedBlocks.back());
    FParkedBlocks.pop_back();
    SpareLocked(std::move(block));
  }
  FParkedStart = FParkedEnd = 0;
  if (FForwardOnly || FEnd <= FStart) {
    RecycleLocked(FBlocks.size());
    return;
  }
  // Its first Behind bytes: where the reader was (the run keeps at most
  // Behind before the position).
  const std::int64_t end = std::min(FEnd, FStart + FOptions.Behind);
  const auto blocks = static_cast<std::size_t>((end - 1) / kHttpBlockSize - FStart / kHttpBlockSize + 1);
  while (FBlocks.size() > blocks) {
    std::unique_ptr<std::byte[]> block = std::move(FBlocks.back());
    FBlocks.pop_back();
    SpareLocked(std::move(block));
  }
  FParkedBlocks = std::move(FBlocks);
  FBlocks.clear();
  FParkedStart = FStart;
  FParkedEnd = end;
}

void THttpStream::UnparkLocked() {
  std::deque<std::unique_ptr<std::byte[]>> blocks = std::move(FParkedBlocks);
  FParkedBlocks.clear();
  const std::int64_t start = FParkedStart, end = FParkedEnd;
  ParkLocked();  // the run that was coming, in the parked one's place
  FBlocks = std::move(blocks);
  FStart = start;
  FEnd = end;
  WantLocked(end);  // and on from where it ends
}

void THttpStream::TrimLocked() {
  const std::int64_t keep = std::min(std::max(FStart, FPosition - FOptions.Behind), FEnd);
  if (keep >= FEnd) {
    RecycleLocked(FBlocks.size());
    FStart = FEnd;
    return;
  }
  RecycleLocked(static_cast<std::size_t>(keep / kHttpBlockSize - FStart / kHttpBlockSize));
  FStart = keep;
}

void THttpStream::RequestLocked(std::int64_t offset) {
  ParkLocked();
  FStart = FEnd = offset;
  WantLocked(offset);
}

void THttpStream::WantLocked(std::int64_t offset) {
  FEnded = false;
  FNeedsUnpause = false;
  FWantOffset = offset;
  ++FWantSerial;
  WakeTransferLocked();
}

std::string THttpStream::FailureLocked() { return "Cannot read URL \"" + FUrl + "\". " + FError; }

std::int32_t THttpStream::Read(void* buffer, std::int32_t count) {
  auto* out = static_cast<std::byte*>(buffer);
  std::int32_t done = 0;
  TMutexLock lock(FLock);
  // An Abort after this point fails the read, even when ResumeAfterAbort
  // follows before this thread wakes to see it.
  const std::uint64_t aborts = FAborts;
  const std::int64_t from = FPosition;
  bool waited = false;
  bool fromEnds = false;  // the last bytes came from the file's ends
  while (done < count) {
    if (FAborted || FAborts != aborts) throw EAbortError("Cannot read URL \"" + FUrl + "\". Aborted");
    if (!FError.empty()) throw EReadError(FailureLocked());
    if (FLength >= 0 && FPosition >= FLength) break;
    if (FPosition >= FStart && FPosition < FEnd) {
      const auto index = static_cast<std::size_t>(FPosition / kHttpBlockSize - FStart / kHttpBlockSize);
      const std::int64_t at = FPosition % kHttpBlockSize;
      const auto piece = static_cast<std::int32_t>(
          std::min<std::int64_t>({count - done, FEnd - FPosition, kHttpBlockSize - at}));
      std::memcpy(out + done, FBlocks[index].get() + at, static_cast<std::size_t>(piece));
      done += piece;
      FPosition += piece;
      TrimLocked();
      continue;
    }
    if (FEnded && FPosition >= FEnd) break;  // the end of a file of unknown length
    // The file's ends, kept apart: the run stays where the play reads.
    if (const std::int32_t kept = FEnds.Copy(FPosition, out + done, count - done); kept > 0) {
      done += kept;
      FPosition += kept;
      fromEnds = true;
      continue;
    }
    // Also at its very end: where the file's ends held the bytes before.
    if (FPosition >= FParkedStart && FPosition <= FParkedEnd && FParkedEnd > FParkedStart) {
      UnparkLocked();
      continue;
    }
    // Behind the run, or (seekable) too far ahead to read through: fetch
    // from here. A forward-only stream reads through any jump ahead.
    if (FPosition < FStart || (!FForwardOnly && FPosition > FEnd + FOptions.Ahead) || FEnded) {
      std::int64_t from = FPosition;
      // A new range starts kStepBack before the read: demuxers step back
      // from where they jumped (the TS demuxer looking for a timestamp, in
      // growing steps from the end of the file or from a seek's guess), and
      // those steps then find their bytes in the run. A read that goes on
      // past the file's ends kept goes on from its block: no jump.
      if (!FForwardOnly)
        from = std::max<std::int64_t>(0, FPosition - (fromEnds ? 0 : kStepBack)) / kHttpBlockSize * kHttpBlockSize;
      RequestLocked(from);
    }
    UnpauseIfRoomLocked();
    // Seen by Waiting while the wait lasts; never left set on the way out.
    if (!waited) {
      waited = true;
      FWaitFrom = from;
      FWaitTo = FLength >= 0 ? std::min(FLength, from + count) : from + count;
      FWaitSince = TClock::now();
    }
    FReadWaits = true;
    WaitArrivedLocked(lock);
    FReadWaits = false;
  }
  UnpauseIfRoomLocked();
  return done;
}

std::int32_t THttpStream::Write(const void*, std::int32_t) {
  throw EWriteError("Cannot write to URL \"" + FUrl + "\"");
}

std::int64_t THttpStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  TMutexLock lock(FLock);
  if (!FError.empty()) throw EReadError(FailureLocked());
  std::int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = FPosition;
  if (origin == TSeekOrigin::soEnd) base = FLength >= 0 ? FLength : FEnd;
  const std::int64_t target = base + offset;
  if (target < 0) throw EReadError("Cannot seek URL \"" + FUrl + "\" to " + std::to_string(target));
  FPosition = target;
  // A jump out of the run's reach leaves it whole for Read to park.
  if (FForwardOnly || (target >= FStart && target <= FEnd + FOptions.Ahead)) TrimLocked();
  return target;
}

std::int64_t THttpStream::GetSize() {
  TMutexLock lock(FLock);
  return FLength >= 0 ? FLength : FEnd;
}

std::int64_t THttpStream::CachedBytes() {
  TMutexLock lock(FLock);
  return static_cast<std::int64_t>(FBlocks.size() + FParkedBlocks.size() + FSpareBlocks.size()) * kHttpBlockSize +
         FEnds.HeldBytes();
}

void THttpStream::TransferLoop() {
  std::uint64_t served = 0;
  bool resume = false;  // go on with the same request after a drop
  int drops = 0;
  TClock::time_point firstDrop{};
  for (;;) {
    std::int64_t offset = 0;
    {
      TMutexLock lock(FLock);
      for (;;) {
        if (FClosing) return;
        if (FError.empty() && FWantSerial != served) {
          served = FWantSerial;
          offset = FWantOffset;
          drops = 0;
          if (FLength >= 0 && offset >= FLength) {
            // A parked run taken back that reaches the end: nothing to fetch.
            FEnded = true;
            FArrived.notify_all();
            continue;
          }
          break;
        }
        if (FError.empty() && resume && FWantSerial == served) {
          offset = FEnd;
          break;
        }
        resume = false;
        lock.Wait(FWork);
      }
    }
    resume = false;
    std::string failure;
    std::int64_t received = 0;
    const TOutcome outcome = RunTransfer(served, offset, failure, received);

    TMutexLock lock(FLock);
    if (FWantSerial != served || FClosing) continue;
    switch (outcome) {
      case TOutcome::Stale:
        break;
      case TOutcome::Complete:
        if (FLength >= 0 && FEnd < FLength) {
          FError = "The body ended at byte " + std::to_string(FEnd) + " of " + std::to_string(FLength);
        } else {
          FEnded = true;
        }
        break;
      case TOutcome::Dropped: {
        const auto now = TClock::now();
        if (drops == 0 || received >= kHttpBlockSize) {
          drops = 0;
          firstDrop = now;
        }
        ++drops;
        if (!FOpened || drops > FOptions.Retries || now - firstDrop >= FOptions.RetryTime) {
          FError = failure;
          break;
        }
        // A short pause before the next attempt, doubling each time; a
        // new request or the end cuts it short.
        const auto deadline =
            std::min(now + std::chrono::milliseconds(100) * (1 << std::min(drops - 1, 6)), firstDrop + FOptions.RetryTime);
        while (!FClosing && FWantSerial == served && lock.WaitUntil(FWork, deadline)) {
        }
        resume = true;
        break;
      }
      case TOutcome::Failed:
        FError = failure;
        break;
    }
    FArrived.notify_all();
  }
}


THttpStream::TOutcome THttpStream::RunTransfer(std::uint64_t serial, std::int64_t offset, std::string& failure,
                                               std::int64_t& received) {
  TCurl& c = *FCurl;
  TTransfer transfer(*this, serial, offset);
  // The request's record, made now and finished on every way out.
  struct TRecord {
    const TTransfer& Transfer;
    THttpRequestLog* Log;
    std::size_t Index = Log ? Log->Start(Transfer.Offset) : 0;
    ~TRecord() {
      if (!Log) return;
      const auto seconds = [&](TClock::time_point at) {
        return std::chrono::duration<double>(at - Transfer.Started).count();
      };
      Log->Finish(Index, {Transfer.Offset, Transfer.Fetched,
                          Transfer.FirstByte == TClock::time_point{} ? -1.0 : seconds(Transfer.FirstByte),
                          seconds(TClock::now())});
    }
  } record{transfer, FOptions.RequestLog};
  std::string range;
  {
    TMutexLock lock(FLock);
    // The first request asks for a range to learn whether ranges work.
    if (!FOpened) {
      range = "0-";
    } else if (!FForwardOnly) {
      range = std::to_string(offset) + "-";
    }
  }
  curl_easy_setopt(c.Easy, CURLOPT_RANGE, range.empty() ? nullptr : range.c_str());
  curl_easy_setopt(c.Easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c.Easy, CURLOPT_WRITEDATA, &transfer);
  c.ErrorText[0] = '\0';
  if (curl_multi_add_handle(c.Multi, c.Easy) != CURLM_OK) {
    failure = "libcurl cannot start the transfer";
    return TOutcome::Failed;
  }
  struct TRemove {
    TCurl& C;
    ~TRemove() { curl_multi_remove_handle(C.Multi, C.Easy); }
  } remove{c};

  CURLcode result = CURLE_OK;
  for (bool done = false; !done;) {
    int running = 0;
    curl_multi_perform(c.Multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(c.Multi, &left)) {
      if (message->msg == CURLMSG_DONE) {
        done = true;
        result = message->data.result;
      }
    }
    if (done) break;
    bool unpause = false;
    std::chrono::milliseconds wait = FOptions.StallTimeout;
    {
      TMutexLock lock(FLock);
      if (FWantSerial != serial || FClosing) return TOutcome::Stale;
      const auto now = TClock::now();
      if (transfer.Paused) {
        unpause = RoomLocked();
      } else {
        const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(now - transfer.LastData);
        if (quiet >= FOptions.StallTimeout) {
          failure = "No data for " + std::to_string(FOptions.StallTimeout.count() / 1000.0).substr(0, 4) + " s";
          return TOutcome::Failed;
        }
        wait = FOptions.StallTimeout - quiet;
      }
    }
    if (unpause) {
      transfer.Paused = false;
      transfer.LastData = TClock::now();
      curl_easy_pause(c.Easy, CURLPAUSE_CONT);  // may deliver into the cache at once
      continue;
    }
    curl_multi_poll(c.Multi, nullptr, 0, static_cast<int>(std::max<std::int64_t>(wait.count(), 1)), nullptr);
  }

  received = transfer.Received;
  if (transfer.IsStale) return TOutcome::Stale;
  if (!transfer.Failure.empty()) {
    failure = transfer.Failure;
    return TOutcome::Failed;
  }
  if (result == CURLE_OK) {
    if (!transfer.Judged && !transfer.Judge()) {
      failure = transfer.Failure;
      return TOutcome::Failed;
    }
    return TOutcome::Complete;
  }
  failure = c.ErrorText[0] ? std::string(c.ErrorText) : std::string(curl_easy_strerror(result));
  return IsDrop(result) ? TOutcome::Dropped : TOutcome::Failed;
}

/*
 * Plays an asynchronous file reader from a computed byte pattern. Request clips a sample's byte
 * range and queues it; WaitForNext takes the front entry and only then fills its buffer, while
 * SyncRead goes straight to the same ReadData. During a flush WaitForNext hands queued samples
 * back unread, one per call. EndFlush does not empty the queue, so a caller has to collect
 * everything between BeginFlush and EndFlush. The queue, the flags and the records share one
 * mutex.
 */
#include "tests/platform/framework/scripted_async_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/dshow/byte_times.h"
#include "platform/dshow/errors.h"
#include "platform/framework/mem_allocator.h"

TScriptedAsyncReader::TScriptedAsyncReader(LONGLONG size, LONGLONG claimedLength)
    : FSize(size), FClaimed(claimedLength < 0 ? size : claimedLength) {}

std::vector<BYTE> TScriptedAsyncReader::Data(LONGLONG from, LONGLONG count) const {
  std::vector<BYTE> bytes;
  for (LONGLONG i = from; i < std::min(FSize, from + count); ++i) bytes.push_back(PatternByte(i));
  return bytes;
}

HRESULT TScriptedAsyncReader::RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES* props, IMemAllocator** actual) {
  HRESULT hr = CreateMemoryAllocator(actual);
  if (FAILED(hr)) return hr;
  ALLOCATOR_PROPERTIES request = *props, granted{};
  request.cbAlign = 1;
  return (*actual)->SetProperties(&request, &granted);
}

HRESULT TScriptedAsyncReader::Request(IMediaSample* sample, DWORD user) {
  REFERENCE_TIME start = 0, stop = 0;
  sample->GetTime(&start, &stop);
  // The sample's times carry byte offsets, not moments. With a claimed length of 1000, a request
  // for 900 to 1100 is cut to 100 bytes and its stop time rewritten to match offset 1000, so the
  // caller sees the shortened range on its own sample.
  const LONGLONG position = TimeToByteOffset(start);
  LONG length = static_cast<LONG>(TimeToByteOffset(stop - start));
  if (position + length > FClaimed) {
    length = static_cast<LONG>(FClaimed - position);
    stop = ByteOffsetToTime(FClaimed);
    sample->SetTime(&start, &stop);
  }
  std::lock_guard lock(FMutex);
  // Recorded before the flush check, so a refused request still shows up in Requests and the log.
  FRecords.Requests.push_back(position);
  FRecords.Log.push_back("request " + std::to_string(position));
  if (FFlushing) return VFW_E_WRONG_STATE;
  FQueue.push_back(TQueued{sample, user, position, length});
  return S_OK;
}

HRESULT TScriptedAsyncReader::WaitForNext(DWORD timeoutMs, IMediaSample** sample, DWORD* user) {
  *sample = nullptr;
  *user = 0;
  std::unique_lock lock(FMutex);
  if (FHold) {
    // FHeld must be set before the notify, because WaitUntilHeld tests it. The wait releases
    // FMutex, which lets BeginFlush get in and clear FHold.
    FHeld = true;
    FChanged.notify_all();
    FChanged.wait(lock, [&] { return !FHold; });
  }
  if (FQueue.empty()) {
    if (FFlushing) return VFW_E_WRONG_STATE;
    // The engine would wait for good: a caller that never queued anything.
    if (timeoutMs != 0) ADD_FAILURE() << "WaitForNext would wait for ever";
    return VFW_E_TIMEOUT;
  }
  TQueued& next = FQueue.front();
  // A cancelled request returns VFW_E_TIMEOUT with a sample, an unready one the same code with a
  // null sample; callers tell them apart by that pointer. Cancelling under a flush does not use up
  // the CancelNext count.
  if (FFlushing || FCancels > 0) {
    if (!FFlushing) --FCancels;
    FRecords.Log.push_back("cancelled " + std::to_string(next.Position));
    *sample = next.Sample;
    *user = next.User;
    FQueue.pop_front();
    return VFW_E_TIMEOUT;
  }
  // The entry stays at the front, so the second look, or any wait with a non-zero time-out,
  // completes it.
  if (timeoutMs == 0 && FSlow && !next.Looked) {
    next.Looked = true;
    return VFW_E_TIMEOUT;
  }
  FRecords.Log.push_back((timeoutMs == 0 ? "ready " : "wait ") + std::to_string(next.Position));
  BYTE* buffer = nullptr;
  HRESULT hr = next.Sample->GetPointer(&buffer);
  if (SUCCEEDED(hr)) hr = ReadData(next.Position, next.Length, false, buffer);
  *sample = next.Sample;
  *user = next.User;
  FQueue.pop_front();
  return hr;
}

HRESULT TScriptedAsyncReader::SyncReadAligned(IMediaSample*) { return E_NOTIMPL; }

HRESULT TScriptedAsyncReader::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
  std::lock_guard lock(FMutex);
  FRecords.SyncReads.emplace_back(position, length);
  FRecords.Log.push_back("sync " + std::to_string(position));
  if (!FQueue.empty()) ++FRecords.SyncReadsWhileQueued;
  if (FFlushing) return VFW_E_WRONG_STATE;
  return ReadData(position, length, true, buffer);
}

HRESULT TScriptedAsyncReader::ReadData(LONGLONG position, LONG length, bool sync, BYTE* buffer) {
  // With 1000 bytes of data, a read of 20 at 990 copies 10 and gives S_FALSE; one starting past
  // the end clamps to 0 and copies nothing.
  const LONGLONG available = std::clamp<LONGLONG>(FSize - position, 0, length);
  for (LONGLONG i = 0; i < available; ++i) buffer[i] = PatternByte(position + i);
  const HRESULT status = available < length ? S_FALSE : S_OK;
  if (!FAnswer) return status;
  // The script runs with FMutex held, so it must not call Note, Records or another method that
  // locks, or it would deadlock.
  const HRESULT answer = FAnswer(position, length, sync, status);
  if (answer != status && answer != S_OK && length > 0) std::memset(buffer, 0xEE, static_cast<std::size_t>(length));
  return answer;
}

HRESULT TScriptedAsyncReader::Length(LONGLONG* total, LONGLONG* available) {
  *total = *available = FClaimed;
  return S_OK;
}

HRESULT TScriptedAsyncReader::BeginFlush() {
  std::lock_guard lock(FMutex);
  ++FRecords.BeginFlushes;
  FRecords.Log.push_back("flush");
  FFlushing = true;
  FHold = false;  // one flush lifts the hold
  FChanged.notify_all();
  return S_OK;
}

HRESULT TScriptedAsyncReader::EndFlush() {
  std::lock_guard lock(FMutex);
  FRecords.Log.push_back("end flush");
  // Adds up over all flushes; a request left queued through two of them counts twice.
  FRecords.OutstandingAtEndFlush += static_cast<int>(FQueue.size());
  FFlushing = false;
  return S_OK;
}

void TScriptedAsyncReader::SetSlow() {
  std::lock_guard lock(FMutex);
  FSlow = true;
}

void TScriptedAsyncReader::HoldCompletions() {
  std::lock_guard lock(FMutex);
  FHold = true;
  // Clears the mark of an earlier hold, which would otherwise make WaitUntilHeld return at once.
  FHeld = false;
}

bool TScriptedAsyncReader::WaitUntilHeld(DWORD ms) {
  std::unique_lock lock(FMutex);
  return FChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return FHeld; });
}

void TScriptedAsyncReader::CancelNext(int count) {
  std::lock_guard lock(FMutex);
  // Replaces the count rather than adding to it: 2 followed by 1 leaves 1.
  FCancels = count;
}

void TScriptedAsyncReader::Note(const std::string& entry) {
  std::lock_guard lock(FMutex);
  FRecords.Log.push_back(entry);
}

TScriptedAsyncReader::TRecords TScriptedAsyncReader::Records() {
  std::lock_guard lock(FMutex);
  return FRecords;
}

HRESULT TScriptedAsyncReader::GetReadAhead(LONG* blockSize, LONG* blockCount) {
  std::lock_guard lock(FMutex);
  // A block size of 0 means nothing was set, and the outputs are left untouched.
  if (FReadAheadSize == 0) return S_FALSE;
  *blockSize = FReadAheadSize;
  *blockCount = FReadAheadCount;
  return S_OK;
}

void TScriptedAsyncReader::SetReadAhead(LONG blockSize, LONG blockCount) {
  std::lock_guard lock(FMutex);
  FReadAheadSize = blockSize;
  FReadAheadCount = blockCount;
}

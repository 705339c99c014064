// Fuzzes the inflating stream behind its IStream adapter: a zlib stream (the
// input itself, or the input deflated here and then damaged as the input
// says) is read back through TDecompressionStream and TStreamAdapter with
// reads and seeks the input picks, and every answer is checked against
// zlib's one-shot uncompress of the same bytes:
// - a read that succeeds serves exactly the reference's bytes at its
//   position, and comes back short only at the reference's end;
// - damaged or truncated data is reported as a failure, never as a clean
//   (short) end;
// - a forward seek within the data lands where asked, one past the end
//   fails.
// Runs on the fuzzer's thread only.
#include <fuzzer/FuzzedDataProvider.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/com/com.h"
#include "platform/rtl/stream_adapter.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/zlib_streams.h"

namespace {

constexpr uLongf kMaxInflated = 4u << 20;  // larger outputs are not checked

[[noreturn]] void Violation(const char* what) {
  std::fprintf(stderr, "inflate_fuzzer: %s\n", what);
  std::abort();
}

struct TReference {
  std::vector<std::uint8_t> Bytes;  // what inflating produced before the end or the damage
  bool Damaged = false;
};

bool Uncompress(const std::vector<std::uint8_t>& compressed, TReference& reference) {
  reference.Bytes.resize(kMaxInflated);
  uLongf produced = kMaxInflated;
  uLong consumed = compressed.size();
  const int rc = uncompress2(reference.Bytes.data(), &produced, compressed.data(), &consumed);
  if (rc == Z_BUF_ERROR || rc == Z_MEM_ERROR) return false;
  reference.Bytes.resize(produced);
  reference.Damaged = rc != Z_OK;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // The script and the shape of the data come from the input's tail.
  const bool deflateHere = input.ConsumeBool();
  const std::uint8_t damage = input.ConsumeIntegralInRange<std::uint8_t>(0, 2);  // none, flip, cut
  const std::uint32_t damageAt = input.ConsumeIntegral<std::uint32_t>();
  struct TOp {
    std::uint8_t Kind;
    std::uint32_t Value;
  };
  std::vector<TOp> ops(input.ConsumeIntegralInRange<std::size_t>(1, 48));
  for (TOp& op : ops) {
    op.Kind = input.ConsumeIntegralInRange<std::uint8_t>(0, 5);
    op.Value = input.ConsumeIntegral<std::uint32_t>();
  }
  std::vector<std::uint8_t> compressed = input.ConsumeRemainingBytes<std::uint8_t>();
  if (deflateHere) {
    uLongf length = compressBound(compressed.size());
    std::vector<std::uint8_t> deflated(length);
    if (compress2(deflated.data(), &length, compressed.data(), compressed.size(), Z_DEFAULT_COMPRESSION) != Z_OK)
      return 0;
    deflated.resize(length);
    if (damage == 1 && !deflated.empty()) deflated[damageAt % deflated.size()] ^= static_cast<std::uint8_t>(1u << (damageAt >> 29));
    if (damage == 2) deflated.resize(damageAt % (deflated.size() + 1));
    compressed = std::move(deflated);
  }
  TReference reference;
  if (!Uncompress(compressed, reference)) return 0;
  const auto total = static_cast<LONGLONG>(reference.Bytes.size());

  auto copy = std::make_unique<TMemoryStream>();
  if (!compressed.empty()) copy->WriteBuffer(compressed.data(), static_cast<std::int32_t>(compressed.size()));
  copy->SetPosition(0);
  std::unique_ptr<TStream> inflater;
  try {
    inflater = std::make_unique<TDecompressionStream>(std::move(copy));
  } catch (const EStreamError&) {
    return 0;  // a header zlib refuses at once
  }
  auto adapter = ComPtrFrom<IStream>(new TStreamAdapter(std::move(inflater)));

  std::vector<std::uint8_t> buffer;
  LONGLONG position = 0;
  bool known = true;  // position is what the stream holds
  const auto resync = [&] {
    ULONGLONG now = 0;
    if (adapter->Seek(0, STREAM_SEEK_CUR, &now) == S_OK) {
      position = static_cast<LONGLONG>(now);
      known = true;
    } else {
      known = false;
    }
  };
  for (const TOp& op : ops) {
    switch (op.Kind) {
      case 0:
      case 1: {  // read
        const ULONG count = op.Kind == 0 ? op.Value % 4097 : op.Value % 300000;
        buffer.assign(count + 1, 0xA5);  // never empty: a null buffer is refused
        ULONG got = 0;
        const HRESULT hr = adapter->Read(buffer.data(), count, &got);
        if (got > count) Violation("read reports more than asked");
        if (!known) {
          resync();
          break;
        }
        if (position + got > total) Violation("bytes served past the data's end");
        if (got && std::memcmp(buffer.data(), reference.Bytes.data() + position, got) != 0)
          Violation("bytes served differ from the reference");
        if (hr == S_OK) {
          if (got < count && (reference.Damaged || position + got != total))
            Violation("a short read that is not the end of intact data");
        } else if (SUCCEEDED(hr)) {
          Violation("a read answered with a success code other than S_OK");
        } else if (!reference.Damaged) {
          Violation("a read of intact data failed");
        }
        position += got;
        if (FAILED(hr)) resync();
        break;
      }
      case 2: {  // restart
        if (adapter->Seek(0, STREAM_SEEK_SET, nullptr) != S_OK) Violation("restart refused");
        position = 0;
        known = true;
        break;
      }
      case 3:
      case 4: {  // forward seek, from the start or from the position
        if (!known) {
          resync();
          break;
        }
        const LONGLONG step = op.Value % (total + 2 + 1);
        const LONGLONG target = position + step;
        ULONGLONG landed = 0;
        const HRESULT hr = op.Kind == 3 ? adapter->Seek(target, STREAM_SEEK_SET, &landed)
                                        : adapter->Seek(step, STREAM_SEEK_CUR, &landed);
        if (op.Kind == 3 && step == 0 && target != 0) {
          // Seeking from the start to where the stream already is: its own rules say.
        } else if (!reference.Damaged) {
          if (target <= total && (hr != S_OK || static_cast<LONGLONG>(landed) != target))
            Violation("a forward seek inside intact data failed or landed elsewhere");
          if (target > total && hr == S_OK) Violation("a seek past the end of intact data succeeded");
        } else if (hr == S_OK && target > total) {
          Violation("a seek past what damaged data holds succeeded");
        }
        if (hr == S_OK)
          position = static_cast<LONGLONG>(landed);
        else
          resync();
        break;
      }
      default: {  // what the stream must refuse: backwards, from the end
        const HRESULT hr = (op.Value & 1) ? adapter->Seek(0, STREAM_SEEK_END, nullptr)
                                          : adapter->Seek(position > 1 ? position - 1 : -1, STREAM_SEEK_SET, nullptr);
        if (hr == S_OK) Violation("a backward or end-relative seek succeeded");
        resync();
        break;
      }
    }
  }
  return 0;
}

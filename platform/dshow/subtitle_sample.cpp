/*
 * Packs a subtitle stream's description and its events into flat byte blocks and unpacks them
 * again. MakeSubtitleMediaType and ReadSubtitleMediaType are a pair, as are SubtitleEventBytes
 * with WriteSubtitleEvent and ReadSubtitleEvent, so a change of layout on one side needs the same
 * change on the other. Headers are copied as raw structs in the machine's own byte order. The
 * unpacking functions go through TByteReader, build their result in a local and move it to the
 * caller only once the whole block has been accounted for.
 */
#include "platform/dshow/subtitle_sample.h"

#include <cstring>

#include "platform/dshow/errors.h"
#include "platform/dshow/uuids.h"

namespace {

// Appends and reads plain values and byte runs; the reader never reads
// past its end and says so once it would have.
void Put(std::vector<std::uint8_t>& out, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

// A cursor over bytes it does not own, which must outlive it. A read that asks for more than is
// left returns false and moves nothing.
class TByteReader {
 public:
  // Null data counts as zero bytes left, whatever size says, so later reads fail instead of
  // touching it.
  TByteReader(const std::uint8_t* data, std::size_t size) : FData(data), FLeft(data ? size : 0) {}
  // Copies raw bytes, so T must be trivially copyable. The copy also lets a header lie at an
  // unaligned offset, as it does after text of odd length.
  template <class T>
  bool Get(T& value) {
    return Bytes(&value, sizeof value);
  }
  bool Bytes(void* out, std::size_t size) {
    if (size > FLeft) return false;
    if (size) std::memcpy(out, FData, size);
    FData += size;
    FLeft -= size;
    return true;
  }
  template <class TContainer>
  bool Run(TContainer& out, std::size_t size) {
    // Checked before the resize, so a corrupt length fails here instead of causing a huge
    // allocation.
    if (size > FLeft) return false;
    out.resize(size);
    return Bytes(out.data(), size);
  }
  std::size_t Left() const { return FLeft; }
  const std::uint8_t* Here() const { return FData; }

 private:
  const std::uint8_t* FData;
  std::size_t FLeft;
};

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

}  // namespace

// One font with a 5-byte name and 10 bytes of data packs to 4 + 8 + 5 + 10 = 27 bytes; an empty
// list still gives the 4-byte count.
std::vector<std::uint8_t> PackSubtitleFonts(const std::vector<TSubtitleFont>& fonts) {
  std::vector<std::uint8_t> out;
  const auto count = static_cast<std::uint32_t>(fonts.size());
  Put(out, &count, sizeof count);
  for (const TSubtitleFont& font : fonts) {
    const TSubtitleFontHeader header{static_cast<std::uint32_t>(font.Name.size()),
                                     static_cast<std::uint32_t>(font.Data.size())};
    Put(out, &header, sizeof header);
    Put(out, font.Name.data(), font.Name.size());
    Put(out, font.Data.data(), font.Data.size());
  }
  return out;
}

bool UnpackSubtitleFonts(const std::uint8_t* data, std::size_t size, std::vector<TSubtitleFont>* fonts) {
  if (!fonts) return false;
  // Cleared up front, so a failure leaves the caller an empty list and not its old one.
  fonts->clear();
  if (size == 0) return true;
  TByteReader in(data, size);
  std::uint32_t count = 0;
  if (!in.Get(count)) return false;
  std::vector<TSubtitleFont> read;
  for (std::uint32_t i = 0; i < count; ++i) {
    TSubtitleFontHeader header{};
    TSubtitleFont font;
    if (!in.Get(header) || !in.Run(font.Name, header.NameBytes) || !in.Run(font.Data, header.DataBytes)) return false;
    read.push_back(std::move(font));
  }
  if (in.Left() != 0) return false;
  *fonts = std::move(read);
  return true;
}

TMediaType MakeSubtitleMediaType(const TSubtitleStreamInfo& info) {
  std::vector<std::uint8_t> block;
  const TSubtitleFormatHeader header{sizeof(TSubtitleFormatHeader), info.Bitmap ? 1u : 0u,
                                     static_cast<std::uint32_t>(info.Header.size()), 0};
  Put(block, &header, sizeof header);
  Put(block, info.Header.data(), info.Header.size());
  const std::vector<std::uint8_t> fonts = PackSubtitleFonts(info.Fonts);
  // The fonts need no length field, because they run to the end of the block.
  Put(block, fonts.data(), fonts.size());

  TMediaType mt;
  mt.majortype = MEDIATYPE_Subtitle;
  mt.subtype = MEDIASUBTYPE_SubtitleEvents;
  mt.bFixedSizeSamples = FALSE;
  mt.bTemporalCompression = FALSE;
  // The GUIDs are already set by now, so a failure has to wipe them for the caller to notice it.
  if (!mt.SetFormat(FORMAT_SubtitleEvents, block.data(), static_cast<ULONG>(block.size()))) mt.Clear();
  return mt;
}

HRESULT ReadSubtitleMediaType(const AM_MEDIA_TYPE& mt, TSubtitleStreamInfo* info) {
  if (!info) return E_POINTER;
  if (!IsEqualGUID(mt.majortype, MEDIATYPE_Subtitle) || !IsEqualGUID(mt.subtype, MEDIASUBTYPE_SubtitleEvents) ||
      !IsEqualGUID(mt.formattype, FORMAT_SubtitleEvents))
    return VFW_E_INVALIDMEDIATYPE;
  TByteReader in(mt.pbFormat, mt.cbFormat);
  TSubtitleFormatHeader header{};
  TSubtitleStreamInfo read;
  // The order matters: HeaderBytes means something only after Get and the Size check, and Here and
  // Left point at the fonts only after Run has passed the script header.
  if (!in.Get(header) || header.Size != sizeof header || !in.Run(read.Header, header.HeaderBytes) ||
      !UnpackSubtitleFonts(in.Here(), in.Left(), &read.Fonts))
    return VFW_E_INVALIDMEDIATYPE;
  read.Bitmap = header.Bitmap != 0;
  *info = std::move(read);
  return S_OK;
}

// Must add up exactly what WriteSubtitleEvent writes. Lines "a" and "b" with one 2 x 1 bitmap of 8
// bytes take 20 + 3 + 16 + 8 = 47.
std::size_t SubtitleEventBytes(const TSubtitleEvent& event) {
  std::size_t size = sizeof(TSubtitleEventHeader) + JoinLines(event.Lines).size();
  for (const TSubtitleBitmap& bitmap : event.Bitmaps) size += sizeof(TSubtitleBitmapHeader) + bitmap.Rgba.size();
  return size;
}

// Does no bounds check: out must have room for SubtitleEventBytes of the same, unchanged event.
void WriteSubtitleEvent(const TSubtitleEvent& event, std::uint8_t* out) {
  const std::string text = JoinLines(event.Lines);
  const TSubtitleEventHeader header{sizeof(TSubtitleEventHeader), static_cast<std::uint32_t>(text.size()),
                                    static_cast<std::uint32_t>(event.Bitmaps.size()), event.CanvasWidth,
                                    event.CanvasHeight};
  const auto put = [&out](const void* data, std::size_t size) {
    if (size) std::memcpy(out, data, size);
    out += size;
  };
  put(&header, sizeof header);
  put(text.data(), text.size());
  for (const TSubtitleBitmap& bitmap : event.Bitmaps) {
    const TSubtitleBitmapHeader rect{bitmap.X, bitmap.Y, bitmap.Width, bitmap.Height};
    put(&rect, sizeof rect);
    put(bitmap.Rgba.data(), bitmap.Rgba.size());
  }
}

HRESULT ReadSubtitleEvent(const std::uint8_t* data, std::size_t size, TSubtitleEvent* event) {
  if (!event || !data) return E_POINTER;
  TByteReader in(data, size);
  TSubtitleEventHeader header{};
  std::string text;
  if (!in.Get(header) || header.Size != sizeof header || !in.Run(text, header.TextBytes))
    return VFW_E_INVALIDMEDIATYPE;
  TSubtitleEvent read;
  read.CanvasWidth = header.CanvasWidth;
  read.CanvasHeight = header.CanvasHeight;
  // "a\nb" gives "a" with start moving to 2, then "b" with start at 3, the end; empty text gives
  // no lines.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    read.Lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  for (std::uint32_t i = 0; i < header.BitmapCount; ++i) {
    TSubtitleBitmapHeader rect{};
    // Negative sizes are refused before the casts below, which would turn them into huge values.
    if (!in.Get(rect) || rect.Width < 0 || rect.Height < 0) return VFW_E_INVALIDMEDIATYPE;
    TSubtitleBitmap bitmap{rect.X, rect.Y, rect.Width, rect.Height, {}};
    // Widened before multiplying: 40000 x 20000 x 4 is 3,200,000,000, too much for an int.
    const std::size_t bytes = static_cast<std::size_t>(rect.Width) * static_cast<std::size_t>(rect.Height) * 4;
    if (!in.Run(bitmap.Rgba, bytes)) return VFW_E_INVALIDMEDIATYPE;
    read.Bitmaps.push_back(std::move(bitmap));
  }
  if (in.Left() != 0) return VFW_E_INVALIDMEDIATYPE;
  *event = std::move(read);
  return S_OK;
}

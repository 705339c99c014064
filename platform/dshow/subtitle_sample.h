// The decoded subtitle stream, as the subtitle decoder hands it to the
// subtitle renderer: the media type, its format block and the layout of
// one sample. Declared here, below both, so that the decoder (FFmpeg) and
// the renderer (libass) meet without knowing each other.
//
// Type: MEDIATYPE_Subtitle, MEDIASUBTYPE_SubtitleEvents,
// FORMAT_SubtitleEvents; the format block is a TSubtitleFormatHeader, the
// ASS script header (styles, play resolution; empty for bitmap codecs) and
// the fonts the file carries (MKV attachments), packed as
// PackSubtitleFonts packs them.
//
// Sample: one event, whose start and stop times are the sample's (100 ns,
// segment-relative; no stop: shown until the next event). Its bytes are a
// TSubtitleEventHeader, the ASS dialogue lines of the event (each as
// libavcodec writes them, "ReadOrder,Layer,Style,Name,MarginL,MarginR,
// MarginV,Effect,Text", one a line), then each bitmap as a
// TSubtitleBitmapHeader followed by Width*Height RGBA pixels (R, G, B, A
// bytes, alpha not premultiplied), its rectangle in the canvas's
// coordinates. An event with neither text nor bitmaps clears the screen
// from its start (bitmap codecs end their pictures so).
//
// Threads: plain functions over values; no state, no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dshow/media_type.h"

// {6C4F0B52-2F7E-4D2A-8C1B-5E0A9D3F7A11}
inline constexpr GUID MEDIASUBTYPE_SubtitleEvents = {
    0x6C4F0B52, 0x2F7E, 0x4D2A, {0x8C, 0x1B, 0x5E, 0x0A, 0x9D, 0x3F, 0x7A, 0x11}};
// {6C4F0B53-2F7E-4D2A-8C1B-5E0A9D3F7A11}
inline constexpr GUID FORMAT_SubtitleEvents = {
    0x6C4F0B53, 0x2F7E, 0x4D2A, {0x8C, 0x1B, 0x5E, 0x0A, 0x9D, 0x3F, 0x7A, 0x11}};

struct TSubtitleFont {
  std::string Name;               // the attachment's file name
  std::vector<std::uint8_t> Data;  // the font file
};

// What the format block says, unpacked.
struct TSubtitleStreamInfo {
  bool Bitmap = false;        // pictures (DVD, DVB, PGS) rather than ASS text
  std::string Header;         // ASS script header; empty for bitmaps
  std::vector<TSubtitleFont> Fonts;
};

struct TSubtitleFormatHeader {
  std::uint32_t Size;         // sizeof(TSubtitleFormatHeader)
  std::uint32_t Bitmap;       // 1 for bitmap codecs
  std::uint32_t HeaderBytes;  // the ASS header's length, after this struct; the fonts follow it
  std::uint32_t Reserved;
};
struct TSubtitleFontHeader {
  std::uint32_t NameBytes;
  std::uint32_t DataBytes;
};

struct TSubtitleBitmap {
  int X = 0, Y = 0, Width = 0, Height = 0;  // in the canvas
  std::vector<std::uint8_t> Rgba;           // Width * Height * 4 bytes
};

// One event, unpacked.
struct TSubtitleEvent {
  std::vector<std::string> Lines;   // ASS dialogue lines
  std::vector<TSubtitleBitmap> Bitmaps;
  // The picture the bitmaps' rectangles are in (0 when the codec names
  // none: then the video's own size).
  int CanvasWidth = 0, CanvasHeight = 0;
};

struct TSubtitleEventHeader {
  std::uint32_t Size;         // sizeof(TSubtitleEventHeader)
  std::uint32_t TextBytes;    // the lines, '\n'-separated, after this struct
  std::uint32_t BitmapCount;  // bitmaps after the text
  std::int32_t CanvasWidth;
  std::int32_t CanvasHeight;
};
struct TSubtitleBitmapHeader {
  std::int32_t X, Y, Width, Height;
};

// The type for info; an empty type (GUID_NULL major) when memory ran out.
TMediaType MakeSubtitleMediaType(const TSubtitleStreamInfo& info);
// VFW_E_INVALIDMEDIATYPE for a type that is not ours or a block whose sizes
// do not add up; E_POINTER for null info.
[[nodiscard]] HRESULT ReadSubtitleMediaType(const AM_MEDIA_TYPE& mt, TSubtitleStreamInfo* info);

// The fonts packed: their count (32 bits), then each as a
// TSubtitleFontHeader, its name and its bytes; the parser passes a file's
// attachments to the decoder so too. Unpacking answers false for bytes
// that are not exactly whole fonts (nothing at all is no fonts).
std::vector<std::uint8_t> PackSubtitleFonts(const std::vector<TSubtitleFont>& fonts);
[[nodiscard]] bool UnpackSubtitleFonts(const std::uint8_t* data, std::size_t size, std::vector<TSubtitleFont>* fonts);

// The bytes of one sample.
std::size_t SubtitleEventBytes(const TSubtitleEvent& event);
void WriteSubtitleEvent(const TSubtitleEvent& event, std::uint8_t* out);  // SubtitleEventBytes(event) bytes
// VFW_E_INVALIDMEDIATYPE for bytes that do not add up; E_POINTER for null.
[[nodiscard]] HRESULT ReadSubtitleEvent(const std::uint8_t* data, std::size_t size, TSubtitleEvent* event);

// ITrackInfo: what a demuxer's output pin carries, described as a track of
// the file (its kind, language, title, codec and the file's default and
// forced flags), so that whoever builds the graph can pick one track of
// each kind to render and leave the others' pins unconnected. The parser's
// output pins answer it through QueryInterface on their IPin.
//
// Threads: any thread; the description is fixed while the pin exists, the
// packet count is read without a lock while the demuxer runs.
#pragma once

#include <string>

#include "platform/com/com.h"
#include "platform/dshow/types.h"

struct TTrackDescription {
  GUID MajorType{};      // MEDIATYPE_Video, MEDIATYPE_Audio or MEDIATYPE_Subtitle
  std::string Language;  // the file's tag as it stands ("eng", "fre"); empty when untagged
  std::string Title;     // empty when the file gives none
  std::string Codec;     // the codec's short name ("aac", "h264")
  bool Default = false;  // the file marks the track as its default
  bool Forced = false;   // the file marks the track as forced
};

FLUVORA_INTERFACE(ITrackInfo, 0x3C4E2A71, 0x6B0D, 0x4F2E, 0x9A, 0x57, 0x1E, 0x83, 0xC4, 0x0B, 0x62, 0xD9);
struct ITrackInfo : IUnknown {
  static constexpr GUID IID = IID_ITrackInfo;
  using Base = IUnknown;

  // E_POINTER for a null description.
  virtual HRESULT GetTrackDescription(TTrackDescription* description) = 0;
  // Packets of this track the demuxer has read while streaming (whether or
  // not they were delivered), since the pin was made, leaving out those a
  // seek's search read: for a track whose pin was left unconnected, which
  // the demuxer skips, at most those it had buffered while probing the file
  // (a seek drops them). E_POINTER for null.
  virtual HRESULT GetPacketsRead(LONGLONG* packets) = 0;

 protected:
  ~ITrackInfo() = default;
};

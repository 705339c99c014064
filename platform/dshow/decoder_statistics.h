// IDecoderStatistics: what a decoder filter has decoded and what it had to
// skip, for the headless player's --stats and for tests. The decoders
// answer it through QueryInterface on their IBaseFilter.
//
// Threads: any thread, while the decoder streams too; the counts are read
// without a lock (each is exact, the set of them a snapshot of moments
// close together).
#pragma once

#include "platform/com/com.h"
#include "platform/dshow/types.h"

FLUVORA_INTERFACE(IDecoderStatistics, 0xD646D5F1, 0x9F5A, 0x4549, 0x8C, 0xEF, 0x07, 0x86, 0x9A, 0xC0, 0x9D, 0x85);
struct IDecoderStatistics : IUnknown {
  static constexpr GUID IID = IID_IDecoderStatistics;
  using Base = IUnknown;

  // majorType: MEDIATYPE_Video or MEDIATYPE_Audio, what the filter decodes.
  // framesDecoded: pictures or audio frames that came out of the codec;
  // samplesDecoded: the audio samples (per channel) in them, 0 for video;
  // decodeErrors: packets and frames skipped as damaged, and frames lost
  // on the way to an output sample. Each pointer may be null. Counts run
  // from the filter's creation.
  virtual HRESULT GetDecoderStatistics(GUID* majorType, LONGLONG* framesDecoded, LONGLONG* samplesDecoded,
                                       LONGLONG* decodeErrors) = 0;

 protected:
  ~IDecoderStatistics() = default;
};

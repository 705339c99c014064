// TNullRenderer: a renderer that takes any video or audio stream of the
// given subtype, and decoded video in the decoder's planar YUV (I420) too,
// and throws every sample away, reporting EC_COMPLETE at the end of its
// stream. fluvora-play --demux-only registers it above the decoders, so
// that a run measures the source filter and the parser alone; behind a
// decoder it takes the codec's own pictures, so nothing is converted. Its
// counts are read through INullRendererStatistics.
//
// Threads: the graph thread connects and changes state; the upstream
// streaming thread calls Receive and EndOfStream, which take no lock and
// only count; any thread reads the counts. The counters are atomic.
#pragma once

#include <atomic>

#include "platform/dshow/playback_statistics.h"
#include "platform/framework/base_filter.h"
#include "platform/framework/base_input_pin.h"

class TNullRenderer;

class TNullRendererPin final : public TBCBaseInputPin {
 public:
  TNullRendererPin(TNullRenderer* renderer, TBCCritSec* lock);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;

 private:
  TNullRenderer* const FRenderer;
};

class TNullRenderer final : public TBCBaseFilter, public INullRendererStatistics {
 public:
  explicit TNullRenderer(REFGUID subtype);
  ~TNullRenderer() override;

  FLUVORA_DECLARE_IUNKNOWN
  // Adds INullRendererStatistics.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // INullRendererStatistics
  HRESULT GetStatistics(LONGLONG* samples, LONGLONG* bytes) override;

  int GetPinCount() override { return 1; }
  TBCBasePin* GetPin(int n) override;
  ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  const GUID& Subtype() const { return FSubtype; }
  void Count(LONG bytes);

 private:
  const GUID FSubtype;
  TNullRendererPin* FPin;  // owned
  std::atomic<LONGLONG> FSamples{0};
  std::atomic<LONGLONG> FBytes{0};
};

inline constexpr CLSID CLSID_NullRenderer = {
    0x3F1C9E52, 0x7A41, 0x4C0B, {0x9D, 0x2E, 0x61, 0x0A, 0x8B, 0x55, 0xC4, 0x17}};

// Registers the null renderer for video and audio of subtype, above every
// other filter's merit, as class clsid: one registration a class, so
// null renderers for several subtypes need a class each.
void RegisterNullRenderer(REFGUID subtype, REFCLSID clsid = CLSID_NullRenderer);

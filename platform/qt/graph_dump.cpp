/*
 * Turns a filter graph into text by walking it from filters to pins. DumpFilterGraph gathers the
 * filters, asks each for its pins, and DumpPin appends one line per pin to the shared string. A
 * failing filter or pin query costs only its own part of the text, and the walk goes on.
 */
#include "platform/qt/graph_dump.h"

#include <cstdio>
#include <cwchar>
#include <vector>

#include "platform/dshow/graph_walk.h"
#include "platform/dshow/media_type.h"

namespace {

struct TGuidName {
  const GUID* Guid;
  const char* Name;
};

const TGuidName kGuidNames[] = {
    {&GUID_NULL, "NULL"},
    {&MEDIATYPE_Video, "Video"},
    {&MEDIATYPE_Audio, "Audio"},
    {&MEDIATYPE_Text, "Text"},
    {&MEDIATYPE_Stream, "Stream"},
    {&MEDIASUBTYPE_MPEG1System, "MPEG1System"},
    {&MEDIASUBTYPE_MPEG1Video, "MPEG1Video"},
    {&MEDIASUBTYPE_MPEG1Audio, "MPEG1Audio"},
    {&MEDIASUBTYPE_Avi, "Avi"},
    {&MEDIASUBTYPE_WAVE, "WAVE"},
    {&MEDIASUBTYPE_RGB32, "RGB32"},
    {&MEDIASUBTYPE_I420, "I420"},
    {&MEDIASUBTYPE_PCM, "PCM"},
    {&FORMAT_None, "None"},
    {&FORMAT_VideoInfo, "VideoInfo"},
    {&FORMAT_VideoInfo2, "VideoInfo2"},
    {&FORMAT_WaveFormatEx, "WaveFormatEx"},
};

// Keeps printable ASCII and writes '?' for every other character, so a line break in a name cannot
// split a line of the dump. The text must end in a zero.
std::string Narrow(const wchar_t* text) {
  std::string out;
  for (; *text; ++text) out += (*text >= 0x20 && *text < 0x7F) ? static_cast<char>(*text) : '?';
  return out;
}

std::string FilterName(IBaseFilter* filter) {
  FILTER_INFO info{};
  if (FAILED(filter->QueryFilterInfo(&info))) return "?";
  // QueryFilterInfo hands out a reference on the graph, which would leak if it were not released
  // here.
  if (info.pGraph) info.pGraph->Release();
  // Narrow reads until it meets a zero, so one is forced into the last slot.
  info.achName[MAX_FILTER_NAME - 1] = L'\0';
  return Narrow(info.achName);
}

// Writes the code in hexadecimal; E_POINTER, for instance, gives "error $80004003".
std::string Code(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(hr));
  return std::string("error $") + text;
}

void DumpPin(std::string& out, IPin* pin) {
  PIN_INFO info{};
  if (const HRESULT hr = pin->QueryPinInfo(&info); FAILED(hr)) {
    out += "    pin: " + Code(hr) + "\n";
    return;
  }
  if (info.pFilter) info.pFilter->Release();
  info.achName[MAX_PIN_NAME - 1] = L'\0';
  out += std::string("    ") + (info.dir == PINDIR_OUTPUT ? "out" : "in") + " \"" + Narrow(info.achName) + "\"";

  const TComPtr<IPin> peer = PeerOf(pin);
  if (!peer) {
    out += " (not connected)\n";
    return;
  }
  // If this query fails, the peer is left out but the media type is still written.
  PIN_INFO peerInfo{};
  if (SUCCEEDED(peer->QueryPinInfo(&peerInfo))) {
    peerInfo.achName[MAX_PIN_NAME - 1] = L'\0';
    out += std::string(info.dir == PINDIR_OUTPUT ? " -> " : " <- ") + "\"" +
           (peerInfo.pFilter ? FilterName(peerInfo.pFilter) : "?") + "\".\"" + Narrow(peerInfo.achName) + "\"";
    // Released only now, because FilterName above still needed the filter.
    if (peerInfo.pFilter) peerInfo.pFilter->Release();
  }
  TMediaType mt;
  if (SUCCEEDED(pin->ConnectionMediaType(&mt)))
    out += " [" + GuidName(mt.majortype) + "/" + GuidName(mt.subtype) + "/" + GuidName(mt.formattype) + "]";
  out += "\n";
}

}  // namespace

std::string GuidName(REFGUID guid) {
  for (const TGuidName& entry : kGuidNames)
    if (IsEqualGUID(*entry.Guid, guid)) return entry.Name;
  // The braced form takes 38 characters (32 digits, 4 hyphens, 2 braces), so with the terminator
  // it fits in 40.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

std::string DumpFilterGraph(IFilterGraph* graph) {
  if (!graph) return {};
  TComPtr<IEnumFilters> filters;
  if (const HRESULT hr = graph->EnumFilters(filters.Put()); FAILED(hr) || !filters)
    return "Graph: " + Code(FAILED(hr) ? hr : E_POINTER) + "\n";

  // A failure part way ends the list, as the end of the filters would.
  std::vector<TComPtr<IBaseFilter>> list;
  (void)Drain(filters.Get(), list);

  // The filters are collected before any text is written because this heading needs their count.
  std::string out = "Graph: " + std::to_string(list.size()) + " filter(s)\n";
  for (const TComPtr<IBaseFilter>& filter : list) {
    out += "  Filter \"" + FilterName(filter.Get()) + "\"\n";
    TComPtr<IEnumPins> pins;
    if (const HRESULT hr = filter->EnumPins(pins.Put()); FAILED(hr) || !pins) {
      out += "    pins: " + Code(FAILED(hr) ? hr : E_POINTER) + "\n";
      // The filter's heading stays with the error under it, and the next filter follows.
      continue;
    }
    std::vector<TComPtr<IPin>> filterPins;
    (void)Drain(pins.Get(), filterPins);
    for (const TComPtr<IPin>& pin : filterPins) DumpPin(out, pin.Get());
  }
  return out;
}

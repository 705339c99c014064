// The open-file-and-render steps shared by the window and fluvora-play:
// the source filter serves the file's bytes plain and compressed through
// the caller's wrap, a cancelled copy makes no filter, and the render walk
// renders the output pins in order, stopping at the first failure, over the
// stand-in graph and filters.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/dshow/errors.h"
#include "platform/dshow/graph_walk.h"
#include "player/source_open.h"
#include "tests/support/qt_stub_graph.h"
#include "tests/support/stream_test_files.h"

namespace {

using test_streams::PatternBytes;
using test_streams::TTracedBytes;
using test_streams::TTempDir;
using test_streams::WriteFileBytes;

TEST(OpenSourceFilter, ServesTheFilesBytesThroughTheWrapPlainAndCompressed) {
  TTempDir dir;
  const std::vector<std::uint8_t> bytes = PatternBytes(300'000);
  const std::string path = dir.File("clip.bin");
  WriteFileBytes(path, bytes);
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    // The wrap reads the built stream from its first byte and hands the
    // filter a traced copy of what it read.
    int wraps = 0;
    // GetPosition is expected to give 0, so -1 marks a wrap that never stored a position.
    std::int64_t startedAt = -1;
    // Declared before the filter so that it outlives it, because the traced stream inside the
    // filter still reports here while the pin is read.
    TTracedBytes::TTrace trace;
    const TComPtr<IBaseFilter> filter =
        OpenSourceFilter(std::make_unique<TFileStream>(path), compressed, {}, [&](std::unique_ptr<TStream> stream) {
          ++wraps;
          startedAt = stream->GetPosition();
          // The whole stream is read into memory here, and the original is destroyed when the
          // lambda returns. What the pin serves later can therefore come only from the traced
          // copy, which proves that the filter uses the stream the wrap returned and not the one
          // it was given.
          std::vector<std::uint8_t> built(bytes.size());
          stream->ReadBuffer(built.data(), static_cast<std::int32_t>(built.size()));
          return std::unique_ptr<TStream>(std::make_unique<TTracedBytes>(std::move(built), trace));
        });
    ASSERT_TRUE(filter);
    EXPECT_EQ(wraps, 1);
    EXPECT_EQ(startedAt, 0);
    const auto pins = PinsOf(filter.Get(), PINDIR_OUTPUT);
    ASSERT_EQ(pins.size(), 1u);
    // The bytes are reached the way a downstream parser reaches them, by asking the output pin for
    // IAsyncReader.
    const auto reader = TComPtr<IPin>(pins.front()).As<IAsyncReader>();
    ASSERT_TRUE(reader);
    LONGLONG total = 0, available = 0;
    ASSERT_EQ(reader->Length(&total, &available), S_OK);
    EXPECT_EQ(total, static_cast<LONGLONG>(bytes.size()));
    std::vector<std::uint8_t> served(bytes.size());
    // SyncRead answers S_FALSE when it reaches the end with fewer bytes than asked for, so S_OK
    // here also means that the full 300,000 bytes arrived.
    ASSERT_EQ(reader->SyncRead(0, static_cast<LONG>(served.size()), served.data()), S_OK);
    EXPECT_EQ(served, bytes);
    EXPECT_EQ(trace.Taken, static_cast<std::int64_t>(bytes.size()));
  }
}

TEST(OpenSourceFilter, ACancelledCopyRaisesAndMakesNoFilter) {
  TTempDir dir;
  const std::string path = dir.File("clip.bin");
  WriteFileBytes(path, PatternBytes(3 << 20));
  int wraps = 0;
  const auto wrap = [&](std::unique_ptr<TStream> stream) {
    ++wraps;
    return stream;
  };
  // The first progress call reports 0 bytes copied and gets true, so the copy starts. The next
  // call reports more than 0 and gets false, which cancels it with work already done.
  const auto stopAfterOnePiece = [](std::int64_t copied, std::int64_t) { return copied == 0; };
  EXPECT_THROW(OpenSourceFilter(std::make_unique<TFileStream>(path), true, stopAfterOnePiece, wrap), ECopyCancelled);
  // The wrap is called only after the copy is complete, so a cancelled copy never reaches it.
  EXPECT_EQ(wraps, 0);
}

TEST(AddSourceFilter, AddsTheFilterAsTest) {
  const auto graph = ComPtrFrom(new TStubGraphManager());
  const auto filter = ComPtrFrom<IBaseFilter>(new TStubFilter({{PINDIR_OUTPUT, L"Out"}}));
  EXPECT_EQ(AddSourceFilter(graph.Get(), filter.Get()), S_OK);
  // The stub graph logs its calls as text, with the name the filter was added under after the
  // colon.
  EXPECT_EQ(graph->Calls, std::vector<std::string>{"AddFilter:Test"});
  EXPECT_EQ(AddSourceFilter(nullptr, filter.Get()), E_POINTER);
}

TEST(RenderOutputPins, RendersTheOutputPinsInOrderUpToTheFirstFailure) {
  struct TRow {
    const char* Name;
    std::vector<HRESULT> Answers;  // Render's answers, one an output pin in order
    HRESULT Expected;
    std::vector<std::wstring> Rendered;
  };
  // VFW_S_PARTIAL_RENDER is a success code, so the walk goes on after it, and a later S_OK does
  // not overwrite it in the result. A failure code does replace it and ends the walk, as in the
  // last row, where E_FAIL from C is returned.
  const TRow rows[] = {
      {"every pin renders", {S_OK, S_OK}, S_OK, {L"A", L"C"}},
      {"a partial render is kept", {VFW_S_PARTIAL_RENDER, S_OK}, VFW_S_PARTIAL_RENDER, {L"A", L"C"}},
      {"the first failure ends it", {VFW_E_CANNOT_RENDER, S_OK}, VFW_E_CANNOT_RENDER, {L"A"}},
      {"a later failure wins over a partial render", {VFW_S_PARTIAL_RENDER, E_FAIL}, E_FAIL, {L"A", L"C"}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const auto graph = ComPtrFrom(new TStubGraphManager());
    // The input pin stands between the two outputs, so a walk that did not filter by direction
    // would put B in the rendered list.
    const auto filter = ComPtrFrom<IBaseFilter>(
        new TStubFilter({{PINDIR_OUTPUT, L"A"}, {PINDIR_INPUT, L"B"}, {PINDIR_OUTPUT, L"C"}}));
    std::vector<std::wstring> rendered;
    graph->RenderHandler = [&](IPin* pin) {
      PIN_INFO info{};
      EXPECT_EQ(pin->QueryPinInfo(&info), S_OK);
      // QueryPinInfo hands out a counted reference to the owning filter, which the caller has to
      // release or the stub would leak.
      if (info.pFilter) info.pFilter->Release();
      rendered.emplace_back(info.achName);
      // The name has just been added, so the first pin takes answer 0 and the second answer 1. A
      // render beyond the listed answers makes at() throw instead of reading past the end.
      return row.Answers.at(rendered.size() - 1);
    };
    EXPECT_EQ(RenderOutputPins(graph.Get(), filter.Get()), row.Expected);
    EXPECT_EQ(rendered, row.Rendered);
  }
}

TEST(RenderOutputPins, WithoutAGraphOrAnEnumerationNothingIsRendered) {
  // The missing graph is reported only when there is an output pin to render. With input pins
  // alone the walk has nothing to do and succeeds.
  const auto outputs = ComPtrFrom<IBaseFilter>(new TStubFilter({{PINDIR_INPUT, L"In"}, {PINDIR_OUTPUT, L"Out"}}));
  EXPECT_EQ(RenderOutputPins(nullptr, outputs.Get()), E_NOINTERFACE);
  const auto inputsOnly = ComPtrFrom<IBaseFilter>(new TStubFilter({{PINDIR_INPUT, L"In"}}));
  EXPECT_EQ(RenderOutputPins(nullptr, inputsOnly.Get()), S_OK);

  const auto graph = ComPtrFrom(new TStubGraphManager());
  int renders = 0;
  graph->RenderHandler = [&](IPin*) {
    ++renders;
    return S_OK;
  };
  // The plain pointer is kept because EnumPinsResult belongs to the stub and cannot be reached
  // through IBaseFilter. The smart pointer on the next line owns the object.
  auto* broken = new TStubFilter({{PINDIR_OUTPUT, L"Out"}});
  const auto held = ComPtrFrom<IBaseFilter>(broken);
  broken->EnumPinsResult = E_OUTOFMEMORY;
  EXPECT_EQ(RenderOutputPins(graph.Get(), held.Get()), E_OUTOFMEMORY);
  EXPECT_EQ(RenderOutputPins(graph.Get(), nullptr), E_POINTER);
  // One counter covers both calls above, the failed enumeration and the null filter, so neither
  // may reach Render.
  EXPECT_EQ(renders, 0);
}

}  // namespace

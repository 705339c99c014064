// Walking a graph: pins in enumeration order and by direction, peers and
// owners, the filters of a graph, that every list lets its references go,
// and how a failing enumeration ends a walk and what Collect and Drain
// answer then.
#include "platform/dshow/graph_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/qt_stub_graph.h"

namespace {

// Yields its pins and then answers End (with no pin), or, when Null is
// set, a last S_OK with no pin.
class TScriptedPins final : public TInterfacedObject<IEnumPins> {
 public:
  TScriptedPins(std::vector<TComPtr<IPin>> pins, HRESULT end) : FPins(std::move(pins)), FEnd(end) {}

  HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override {
    // Pins are handed out one at a time, so a walk that asks for more is refused.
    if (count != 1) return E_INVALIDARG;
    // Both results are cleared first, so the closing answer carries no pin even when FEnd is S_OK.
    if (fetched) *fetched = 0;
    *pins = nullptr;
    // The position stays at the end, so further calls repeat the same answer.
    if (FPosition == FPins.size()) return FEnd;
    FPins[FPosition++].CopyTo(pins);
    if (fetched) *fetched = 1;
    return S_OK;
  }
  HRESULT Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT Reset() override { return E_NOTIMPL; }
  HRESULT Clone(IEnumPins**) override { return E_NOTIMPL; }

 private:
  const std::vector<TComPtr<IPin>> FPins;
  const HRESULT FEnd;
  std::size_t FPosition = 0;
};

TEST(GraphWalk, PinsPeersAndOwners) {
  const TComPtr<TStubFilter> parser(
      new TStubFilter({{PINDIR_INPUT, L"In"}, {PINDIR_OUTPUT, L"Video"}, {PINDIR_OUTPUT, L"Audio"}}));
  const TComPtr<TStubFilter> renderer(new TStubFilter({{PINDIR_INPUT, L"In"}}));
  // Only the Video pin gets a peer. Audio stays unconnected for the PeerOf check that expects
  // null.
  ASSERT_EQ(parser->Pin(1)->Connect(renderer->Pin(0), nullptr), S_OK);
  // The counts are taken after connecting, so that references held by the connection are already
  // in them. Whatever the lists add must be gone once the inner scope closes.
  const ULONG parserRefs = parser->RefCount();
  const ULONG pinRefs = parser->Pin(1)->RefCount();
  {
    const auto all = PinsOf(parser.Get());
    ASSERT_EQ(all.size(), 3u);
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].Get(), static_cast<IPin*>(parser->Pin(i)));
    const auto outs = PinsOf(parser.Get(), PINDIR_OUTPUT);
    ASSERT_EQ(outs.size(), 2u);
    EXPECT_EQ(outs[0].Get(), static_cast<IPin*>(parser->Pin(1)));
    EXPECT_EQ(outs[1].Get(), static_cast<IPin*>(parser->Pin(2)));
    EXPECT_EQ(PinsOf(renderer.Get(), PINDIR_OUTPUT).size(), 0u);

    EXPECT_EQ(PeerOf(outs[0].Get()).Get(), static_cast<IPin*>(renderer->Pin(0)));
    EXPECT_FALSE(PeerOf(outs[1].Get()));
    EXPECT_EQ(OwnerOf(renderer->Pin(0)).Get(), static_cast<IBaseFilter*>(renderer.Get()));
    // Identities are compared here instead of interface pointers, so the check holds whichever
    // interface pointer OwnerOf returns.
    EXPECT_EQ(IdentityOf(OwnerOf(outs[0].Get()).Get()), IdentityOf(static_cast<IBaseFilter*>(parser.Get())));
    EXPECT_EQ(IdentityOf(nullptr), nullptr);
    // Shows that the lists do hold references, without which the equal counts after the scope
    // would prove nothing.
    EXPECT_GT(parser->Pin(1)->RefCount(), pinRefs);
  }
  EXPECT_EQ(parser->RefCount(), parserRefs);
  EXPECT_EQ(parser->Pin(1)->RefCount(), pinRefs);
  // Disconnect acts on one end of a connection, so both pins are told.
  parser->Pin(1)->Disconnect();
  renderer->Pin(0)->Disconnect();
}

TEST(GraphWalk, FiltersOfAGraphInTheOrderAdded) {
  const TComPtr<TStubGraphManager> graph(new TStubGraphManager());
  const TComPtr<TStubFilter> first(new TStubFilter()), second(new TStubFilter());
  ASSERT_EQ(graph->AddFilter(first.Get(), L"First"), S_OK);
  ASSERT_EQ(graph->AddFilter(second.Get(), L"Second"), S_OK);
  const auto filters = FiltersOf(graph.Get());
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].Get(), static_cast<IBaseFilter*>(first.Get()));
  EXPECT_EQ(filters[1].Get(), static_cast<IBaseFilter*>(second.Get()));
  EXPECT_TRUE(FiltersOf(nullptr).empty());
  // FiltersOf can only answer with an empty list, while CollectFilters also gives the reason.
  std::vector<TComPtr<IBaseFilter>> none;
  EXPECT_EQ(CollectFilters(nullptr, none), E_POINTER);
}

TEST(GraphWalk, AFailureEndsTheWalkAndCollectSaysWhy) {
  const TComPtr<TStubFilter> filter(new TStubFilter({{PINDIR_OUTPUT, L"A"}, {PINDIR_OUTPUT, L"B"}}));
  const std::vector<TComPtr<IPin>> two = {TComPtr<IPin>(filter->Pin(0)), TComPtr<IPin>(filter->Pin(1))};
  // End is what the enumerator answers after its last pin, and Drained is what Drain must make of
  // it.
  struct TCase {
    std::string Name;
    std::vector<TComPtr<IPin>> Pins;
    HRESULT End;
    HRESULT Drained;
  };
  // S_FALSE and S_OK without a pin are both a normal end and become S_OK. A failure code comes
  // through unchanged.
  const std::vector<TCase> cases = {
      {"the end: S_FALSE", two, S_FALSE, S_OK},
      {"the end: S_OK without a pin", two, S_OK, S_OK},
      {"a failure part way keeps the pins before it", two, E_FAIL, E_FAIL},
      {"a failure at once", {}, E_OUTOFMEMORY, E_OUTOFMEMORY},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case needs a fresh enumerator, because the position only moves forward and Reset is not
    // implemented.
    const auto e = ComPtrFrom<IEnumPins>(new TScriptedPins(c.Pins, c.End));
    std::vector<TComPtr<IPin>> pins;
    EXPECT_EQ(Drain(e.Get(), pins), c.Drained);
    // The length is the same for success and failure: with E_FAIL after two pins, the list still
    // holds those two.
    ASSERT_EQ(pins.size(), c.Pins.size());
    for (std::size_t i = 0; i < pins.size(); ++i) EXPECT_EQ(pins[i], c.Pins[i]);
  }

  std::vector<TComPtr<IPin>> pins;
  EXPECT_EQ(Drain(static_cast<IEnumPins*>(nullptr), pins), E_POINTER);
  EXPECT_EQ(CollectPins(nullptr, pins), E_POINTER);
  // Makes the filter fail before any enumerator exists, unlike the cases above, which fail during
  // the walk.
  filter->EnumPinsResult = E_OUTOFMEMORY;
  EXPECT_EQ(CollectPins(filter.Get(), pins), E_OUTOFMEMORY);
  EXPECT_TRUE(pins.empty());
  // PinsOf has no way to report the error, so a failure looks like a filter without pins.
  EXPECT_TRUE(PinsOf(filter.Get()).empty());
  filter->EnumPinsResult = S_OK;
  EXPECT_EQ(CollectPins(filter.Get(), pins), S_OK);
  // The failed calls above added nothing to the list, so exactly the filter's two pins are in it.
  EXPECT_EQ(pins.size(), 2u);
}

}  // namespace

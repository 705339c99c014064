// The error check and the pin list: what the window's open command relies
// on when it renders a filter's output pins.
#include <gtest/gtest.h>

#include "platform/dshow/error_text.h"
#include "platform/qt/ds_error.h"
#include "platform/qt/pin_list.h"
#include "tests/support/qt_stub_graph.h"

// Failure codes must come back as EDirectShowException with the code kept, and success codes must
// be returned unchanged. The pin list is then built over stub filters: its entries are compared
// with the stub's pins, and the reference counts before and after its lifetime must match. A
// failing enumeration raises the same exception type.
TEST(CheckDSError, SuccessCodesPassThroughAndFailuresRaiseWithTextAndHexCode) {
  for (HRESULT ok : {S_OK, S_FALSE, VFW_S_PARTIAL_RENDER}) {
    SCOPED_TRACE(ok);
    EXPECT_EQ(CheckDSError(ok), ok);
  }
  struct TRow {
    HRESULT Code;
    const char* Suffix;
  };
  // The last code has its top bit set, which makes it a failure, and its letters show that the hex
  // digits are upper case.
  for (const TRow& row : {TRow{VFW_E_CANNOT_RENDER, " ($80040218)."}, TRow{E_FAIL, " ($80004005)."},
                          TRow{VFW_E_UNSUPPORTED_STREAM, " ($80040265)."}, TRow{MakeHResult(0x8ABCDEF0), " ($8ABCDEF0)."}}) {
    SCOPED_TRACE(row.Suffix);
    try {
      CheckDSError(row.Code);
      ADD_FAILURE() << "no exception";
    } catch (const EDirectShowException& error) {
      EXPECT_EQ(error.ErrorCode(), row.Code);
      EXPECT_EQ(std::string(error.what()), AMGetErrorText(row.Code) + row.Suffix);
    }
  }
}

TEST(TPinList, ListsPinsInEnumerationOrderAndReleasesEveryReference) {
  const TComPtr<TStubFilter> filter(
      new TStubFilter({{PINDIR_INPUT, L"In"}, {PINDIR_OUTPUT, L"Video"}, {PINDIR_OUTPUT, L"Audio"}}));
  const ULONG filterRefs = filter->RefCount();
  // Pin 1 is the sample for the pins; both counts are taken before the list exists.
  const ULONG pinRefs = filter->Pin(1)->RefCount();
  {
    const TPinList pins(filter.Get());
    ASSERT_EQ(pins.Count(), 3u);
    const wchar_t* names[] = {L"In", L"Video", L"Audio"};
    const PIN_DIRECTION dirs[] = {PINDIR_INPUT, PINDIR_OUTPUT, PINDIR_OUTPUT};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(pins.Items(i), static_cast<IPin*>(filter->Pin(i)));
      EXPECT_STREQ(pins.PinInfo(i).achName, names[i]);
      EXPECT_EQ(pins.PinInfo(i).dir, dirs[i]);
      EXPECT_EQ(pins.PinInfo(i).pFilter, static_cast<IBaseFilter*>(filter.Get()));
    }
    // The list holds references to the filter while it lives, so the counts after the block show
    // that its destructor gave them back.
    EXPECT_GT(filter->RefCount(), filterRefs);
  }
  EXPECT_EQ(filter->RefCount(), filterRefs);
  EXPECT_EQ(filter->Pin(1)->RefCount(), pinRefs);
}

TEST(TPinList, EnumerationFailureRaisesTheCode) {
  const TComPtr<TStubFilter> filter(new TStubFilter({{PINDIR_OUTPUT, L"Out"}}));
  filter->EnumPinsResult = E_OUTOFMEMORY;
  try {
    TPinList pins(filter.Get());
    ADD_FAILURE() << "no exception";
  } catch (const EDirectShowException& error) {
    EXPECT_EQ(error.ErrorCode(), E_OUTOFMEMORY);
  }
  // A filter without pins gives an empty list, not an exception.
  const TComPtr<TStubFilter> empty(new TStubFilter());
  EXPECT_EQ(TPinList(empty.Get()).Count(), 0u);
}

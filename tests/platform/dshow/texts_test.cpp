// Error and event texts: the error check's message form and the log line
// forms, including codes that have no description.
#include <gtest/gtest.h>

#include "platform/dshow/dshow.h"
#include "platform/dshow/error_text.h"
#include "platform/dshow/event_text.h"

namespace {

// An undescribed code such as 0x8004ABCD still gives a full message: the general sentence takes
// the description's place and the code follows. The description's own full stop stays, so a second
// one comes after the bracket.
TEST(ErrorText, MessageEndsInUpperCaseHexCode) {
  EXPECT_EQ(DSErrorMessage(VFW_E_UNSUPPORTED_STREAM), "Cannot play back the file. The format is not supported. ($80040265).");
  EXPECT_EQ(DSErrorMessage(MakeHResult(0x8004ABCD)), "Unknown error. ($8004ABCD).");
}

TEST(EventText, DescribedCodesAndTheRest) {
  struct Row {
    LONG Code;
    const char* Text;
  };
  // The last four rows fix the number's form: hex without leading zeros, so 15 gives $F and 284
  // (256 + 28) gives $11C. A negative code shows its 32-bit pattern.
  const Row rows[] = {
      {EC_COMPLETE, "EC_COMPLETE - All data from a particular stream has been rendered."},
      {EC_SNDDEV_OUT_ERROR, "EC_SNDDEV_OUT_ERROR - An audio output device error has occurred."},
      {EC_STEP_COMPLETE, "EC_STEP_COMPLETE - A frame step has completed."},
      {30, "Unknow Graph Event ($1E)"},
      {0x0F, "Unknow Graph Event ($F)"},
      {284, "Unknow Graph Event ($11C)"},
      {-1, "Unknow Graph Event ($FFFFFFFF)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Code);
    EXPECT_EQ(GraphEventText(row.Code), row.Text);
  }
}

}  // namespace

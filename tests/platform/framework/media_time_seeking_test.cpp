// The IMediaSeeking answers every seeking object of ours shares: media time
// as the only time format, the normal rate as the only rate, no preroll,
// the stop position as the duration, and capability checks against the
// object's own set. One row a method and case.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "platform/com/com.h"
#include "platform/dshow/uuids.h"
#include "platform/framework/media_time_seeking.h"

namespace {

// A seeker with a fixed capability set and a scripted duration; the
// position methods it has no use for are refused.
class TSeeker final : public TInterfacedObject<TMediaTimeSeeking> {
 public:
  // Two bits are enough for every capability case: CanSeekAbsolute alone is wholly held,
  // CanGetDuration with CanSeekBackwards is partly held, and CanSeekBackwards alone is not held.
  static constexpr DWORD kHave = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
  // Status that GetDuration reports. A row sets it to a failure before its call to see how that
  // failure travels on through GetStopPosition.
  HRESULT DurationResult = S_OK;
  // Differs from the 0 of the preroll and from kUntouched, so a stop position of 42 shows that the
  // duration was used.
  LONGLONG Duration = 42;

  HRESULT GetCapabilities(DWORD* capabilities) override {
    if (!capabilities) return E_POINTER;
    *capabilities = kHave;
    return S_OK;
  }
  HRESULT GetDuration(LONGLONG* duration) override {
    if (!duration) return E_POINTER;
    // Written only on success: the row without a duration expects the caller's kUntouched to
    // survive a failing GetStopPosition.
    if (SUCCEEDED(DurationResult)) *duration = Duration;
    return DurationResult;
  }
  // A stop position taken from one of these four instead of from GetDuration would meet E_NOTIMPL,
  // and the row expecting S_OK and 42 would fail.
  HRESULT GetCurrentPosition(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
};

// {5A1E0C3B-2F47-4E8D-9B61-0C7D2E4F8A13}: a time format nobody here knows.
constexpr GUID kOtherFormat = {0x5A1E0C3B, 0x2F47, 0x4E8D, {0x9B, 0x61, 0x0C, 0x7D, 0x2E, 0x4F, 0x8A, 0x13}};
// A whole number, so it survives the casts to LONGLONG and back to double exactly, and no
// successful row expects it.
constexpr double kUntouched = -7;  // what an output holds when the call left it alone

// One shape for results of different types, so that a single loop can compare them. Rows whose
// call has no output to look at put 0 both here and in the expectation, which leaves only the
// status tested.
struct TAnswer {
  HRESULT Hr;
  double Out;  // the call's output (a rate, a time, capability bits, 1 for "is media time")
};

// Call gets the seeker itself, so a row can prepare it or make several calls before the one whose
// answer counts.
struct TRow {
  const char* What;
  std::function<TAnswer(TSeeker&)> Call;
  TAnswer Expected;
};

TAnswer Rate(TSeeker& s) {
  double rate = kUntouched;
  const HRESULT hr = s.GetRate(&rate);
  return {hr, rate};
}

// Takes the method as a member pointer, so GetPreroll and GetStopPosition share the same preset
// and the same cast.
TAnswer Time(HRESULT (TSeeker::*method)(LONGLONG*), TSeeker& s) {
  LONGLONG t = static_cast<LONGLONG>(kUntouched);
  const HRESULT hr = (s.*method)(&t);
  return {hr, static_cast<double>(t)};
}

TAnswer Format(HRESULT (TSeeker::*method)(GUID*), TSeeker& s) {
  // Starts as the foreign format, so a method that returned S_OK without writing anything would
  // yield 0 and not pass for media time.
  GUID format = kOtherFormat;
  const HRESULT hr = (s.*method)(&format);
  return {hr, IsEqualGUID(format, TIME_FORMAT_MEDIA_TIME) ? 1.0 : 0.0};
}

// The DWORD goes both ways: asked bits in, held bits out. Asking for CanGetDuration and
// CanSeekBackwards leaves CanGetDuration with S_FALSE; asking for CanSeekBackwards alone leaves 0
// with E_FAIL.
TAnswer Check(DWORD asked, TSeeker& s) {
  DWORD caps = asked;
  const HRESULT hr = s.CheckCapabilities(&caps);
  return {hr, static_cast<double>(caps)};
}

// A null target or source stands for the current format, which is media time. An accepted
// conversion therefore returns 1234 unchanged, while a refused one must leave kUntouched in place.
TAnswer Convert(const GUID* target, const GUID* source, TSeeker& s) {
  LONGLONG out = static_cast<LONGLONG>(kUntouched);
  const HRESULT hr = s.ConvertTimeFormat(&out, target, 1234, source);
  return {hr, static_cast<double>(out)};
}

TEST(MediaTimeSeekingTest, SharedAnswers) {
  // NaN is neither below nor above 1.0, so a check built on those two comparisons would let it
  // through; its row demands a refusal.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const TRow rows[] = {
      // Rate: 1.0 only; another is refused as an argument, and the rate stays 1.0.
      {"SetRate 1", [](TSeeker& s) { return TAnswer{s.SetRate(1.0), 0}; }, {S_OK, 0}},
      {"SetRate 2", [](TSeeker& s) { return TAnswer{s.SetRate(2.0), 0}; }, {E_INVALIDARG, 0}},
      {"SetRate 0.5", [](TSeeker& s) { return TAnswer{s.SetRate(0.5), 0}; }, {E_INVALIDARG, 0}},
      {"SetRate 0", [](TSeeker& s) { return TAnswer{s.SetRate(0.0), 0}; }, {E_INVALIDARG, 0}},
      {"SetRate -1", [](TSeeker& s) { return TAnswer{s.SetRate(-1.0), 0}; }, {E_INVALIDARG, 0}},
      {"SetRate NaN", [nan](TSeeker& s) { return TAnswer{s.SetRate(nan), 0}; }, {E_INVALIDARG, 0}},
      {"GetRate", Rate, {S_OK, 1.0}},
      {"GetRate after a refused SetRate",
       [](TSeeker& s) {
         (void)s.SetRate(2.0);
         // Asked on the same seeker that has just refused 2.0, since only there could the refused
         // rate have stuck.
         return Rate(s);
       },
       {S_OK, 1.0}},
      {"GetRate null", [](TSeeker& s) { return TAnswer{s.GetRate(nullptr), 0}; }, {E_POINTER, 0}},
      // Preroll: none.
      {"GetPreroll", [](TSeeker& s) { return Time(&TSeeker::GetPreroll, s); }, {S_OK, 0}},
      {"GetPreroll null", [](TSeeker& s) { return TAnswer{s.GetPreroll(nullptr), 0}; }, {E_POINTER, 0}},
      // Stop position: the object's duration, its failure as it came.
      {"GetStopPosition", [](TSeeker& s) { return Time(&TSeeker::GetStopPosition, s); }, {S_OK, 42}},
      {"GetStopPosition without a duration",
       [](TSeeker& s) {
         // Must come before the call below, and affects no other row because the loop makes a new
         // seeker for each.
         s.DurationResult = E_NOTIMPL;
         return Time(&TSeeker::GetStopPosition, s);
       },
       {E_NOTIMPL, kUntouched}},
      {"GetStopPosition null", [](TSeeker& s) { return TAnswer{s.GetStopPosition(nullptr), 0}; }, {E_POINTER, 0}},
      // Capability checks: the asked bits the object has.
      {"CheckCapabilities all held", [](TSeeker& s) { return Check(AM_SEEKING_CanSeekAbsolute, s); },
       {S_OK, AM_SEEKING_CanSeekAbsolute}},
      {"CheckCapabilities some held",
       [](TSeeker& s) { return Check(AM_SEEKING_CanGetDuration | AM_SEEKING_CanSeekBackwards, s); },
       {S_FALSE, AM_SEEKING_CanGetDuration}},
      {"CheckCapabilities none held", [](TSeeker& s) { return Check(AM_SEEKING_CanSeekBackwards, s); },
       {E_FAIL, 0}},
      {"CheckCapabilities null", [](TSeeker& s) { return TAnswer{s.CheckCapabilities(nullptr), 0}; },
       {E_POINTER, 0}},
      // Time formats: media time only.
      {"IsFormatSupported media time",
       [](TSeeker& s) { return TAnswer{s.IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), 0}; }, {S_OK, 0}},
      {"IsFormatSupported other", [](TSeeker& s) { return TAnswer{s.IsFormatSupported(&kOtherFormat), 0}; },
       {S_FALSE, 0}},
      {"IsFormatSupported null", [](TSeeker& s) { return TAnswer{s.IsFormatSupported(nullptr), 0}; },
       {E_POINTER, 0}},
      {"QueryPreferredFormat", [](TSeeker& s) { return Format(&TSeeker::QueryPreferredFormat, s); }, {S_OK, 1}},
      {"GetTimeFormat", [](TSeeker& s) { return Format(&TSeeker::GetTimeFormat, s); }, {S_OK, 1}},
      {"IsUsingTimeFormat media time",
       [](TSeeker& s) { return TAnswer{s.IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME), 0}; }, {S_OK, 0}},
      {"IsUsingTimeFormat other", [](TSeeker& s) { return TAnswer{s.IsUsingTimeFormat(&kOtherFormat), 0}; },
       {S_FALSE, 0}},
      {"SetTimeFormat media time", [](TSeeker& s) { return TAnswer{s.SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), 0}; },
       {S_OK, 0}},
      {"SetTimeFormat none", [](TSeeker& s) { return TAnswer{s.SetTimeFormat(&TIME_FORMAT_NONE), 0}; },
       {E_INVALIDARG, 0}},
      {"SetTimeFormat then still media time",
       [](TSeeker& s) {
         (void)s.SetTimeFormat(&kOtherFormat);
         // The status of the set is dropped; what counts here is that the format reported
         // afterwards is still media time.
         return Format(&TSeeker::GetTimeFormat, s);
       },
       {S_OK, 1}},
      {"ConvertTimeFormat media to media",
       [](TSeeker& s) { return Convert(&TIME_FORMAT_MEDIA_TIME, &TIME_FORMAT_MEDIA_TIME, s); }, {S_OK, 1234}},
      {"ConvertTimeFormat current to current", [](TSeeker& s) { return Convert(nullptr, nullptr, s); },
       {S_OK, 1234}},
      {"ConvertTimeFormat to another", [](TSeeker& s) { return Convert(&kOtherFormat, nullptr, s); },
       {E_INVALIDARG, kUntouched}},
      {"ConvertTimeFormat from another", [](TSeeker& s) { return Convert(nullptr, &kOtherFormat, s); },
       {E_INVALIDARG, kUntouched}},
      {"ConvertTimeFormat null target",
       [](TSeeker& s) { return TAnswer{s.ConvertTimeFormat(nullptr, nullptr, 1, nullptr), 0}; }, {E_POINTER, 0}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    // A fresh seeker for each row keeps a changed DurationResult or an attempted rate from
    // reaching the next one, so rows can be added or reordered freely.
    TComPtr<TSeeker> seeker(new TSeeker);
    const TAnswer got = row.Call(*seeker);
    // EXPECT rather than ASSERT, so one wrong answer does not hide the rows after it.
    EXPECT_EQ(got.Hr, row.Expected.Hr);
    // Exact comparison of doubles works because the expected outputs are small whole numbers; a
    // NaN here would never equal itself, so none may be used as an expected output.
    EXPECT_EQ(got.Out, row.Expected.Out);
  }
}

}  // namespace

/*
 * Queues graph events for a reader and folds the renderers' separate EC_COMPLETE reports into one.
 * Notify does the folding, while Post bypasses it; both end in Queue, which stores the event,
 * wakes the waiters and then calls the hook. ResetCompletion starts a round by naming the
 * renderers to wait for. FLock guards the events and the round, FHookLock the hook, and the two
 * are never held together here.
 */
#include "platform/graph/graph_events.h"

#include <chrono>

namespace {

bool IsCompletionCode(LONG code) { return code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT; }

// The end of a wait of timeoutMs from now (negative: none).
struct TWaitLimit {
  // The deadline is fixed once, so repeated waits after unrelated wake-ups share one limit instead
  // of each starting afresh.
  explicit TWaitLimit(LONG timeoutMs)
      : Forever(timeoutMs < 0), Deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)) {}
  // One wait on cond; false once the time is up.
  bool Wait(std::condition_variable& cond, TMutexLock& lock) const {
    if (Forever) {
      lock.Wait(cond);
      return true;
    }
    return lock.WaitUntil(cond, Deadline);
  }
  bool Forever;
  std::chrono::steady_clock::time_point Deadline;
};

}  // namespace

void TGraphEventQueue::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
  if (code != EC_COMPLETE) {
    Queue({code, param1, param2});
    return;
  }
  {
    TMutexLock lock(FLock);
    // With handling off or no renderers named, each EC_COMPLETE goes to the queue with its own
    // parameters.
    if (FDefaultCompleteHandling && !FRenderers.empty()) {
      // With renderers A and B, A reporting twice still counts 1 of 2; B then makes it 2 and the
      // single event goes out. A sender not in the set adds one per report.
      if (FRenderers.contains(param2))
        FRenderersDone.insert(param2);
      else
        ++FAnonymousDone;
      // One EC_COMPLETE per round: later ones (a renderer repeating itself)
      // must not complete the next round early or report twice.
      if (FCompleted || FRenderersDone.size() + FAnonymousDone < FRenderers.size()) return;
      FCompleted = true;
      param1 = S_OK;
      param2 = 0;
    }
  }
  Queue({EC_COMPLETE, param1, param2});
}

void TGraphEventQueue::Post(LONG code, LONG_PTR param1, LONG_PTR param2) { Queue({code, param1, param2}); }

void TGraphEventQueue::Queue(const TEvent& event) {
  {
    TMutexLock lock(FLock);
    FEvents.push_back(event);
    // The first completion code of a round stays until ResetCompletion, even after Get has removed
    // its event.
    if (IsCompletionCode(event.Code) && FCompletionCode == 0) FCompletionCode = event.Code;
    if (event.Code == EC_COMPLETE) FCompleted = true;
  }
  FChanged.notify_all();
  // FLock is already released, so the hook may read events. Holding FHookLock through the call
  // makes SetHook on another thread wait until a running notification has returned.
  TMutexLock hookLock(FHookLock);
  if (FHook && FHookEnabled) FHook->GraphEventQueued(FHookMessage, FHookInstance);
}

HRESULT TGraphEventQueue::Get(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeoutMs) {
  if (!code || !param1 || !param2) return E_POINTER;
  *code = 0;
  *param1 = *param2 = 0;
  TMutexLock lock(FLock);
  const TWaitLimit limit(timeoutMs);
  while (FEvents.empty() && limit.Wait(FChanged, lock)) {
  }
  // Tests the queue, not the wait's result, so an event arriving just at the deadline is still
  // delivered.
  if (FEvents.empty()) return E_ABORT;
  const TEvent event = FEvents.front();
  FEvents.pop_front();
  *code = event.Code;
  *param1 = event.Param1;
  *param2 = event.Param2;
  return S_OK;
}

HRESULT TGraphEventQueue::WaitForCompletion(LONG timeoutMs, LONG* code) {
  if (!code) return E_POINTER;
  *code = 0;
  TMutexLock lock(FLock);
  const TWaitLimit limit(timeoutMs);
  while (FCompletionCode == 0 && limit.Wait(FChanged, lock)) {
  }
  if (FCompletionCode == 0) return E_ABORT;
  *code = FCompletionCode;
  return S_OK;
}

void TGraphEventQueue::ResetCompletion(const std::vector<IBaseFilter*>& renderers) {
  TMutexLock lock(FLock);
  // Events already queued stay readable; only the completion count and code start over.
  FRenderers.clear();
  for (IBaseFilter* f : renderers) FRenderers.insert(reinterpret_cast<LONG_PTR>(f));
  FRenderersDone.clear();
  FAnonymousDone = 0;
  FCompleted = false;
  FCompletionCode = 0;
}

bool TGraphEventQueue::Completed() {
  TMutexLock lock(FLock);
  return FCompleted;
}

void TGraphEventQueue::CompleteWithoutRenderers() {
  {
    TMutexLock lock(FLock);
    if (!FDefaultCompleteHandling || !FRenderers.empty() || FCompleted) return;
    FCompleted = true;  // here, so that two callers cannot both queue it
  }
  Queue({EC_COMPLETE, S_OK, 0});
}

HRESULT TGraphEventQueue::SetDefaultHandling(LONG code, bool on) {
  if (code != EC_COMPLETE) return E_INVALIDARG;
  TMutexLock lock(FLock);
  FDefaultCompleteHandling = on;
  return S_OK;
}

void TGraphEventQueue::SetHook(IGraphEventNotify* hook, LONG message, LONG_PTR instance) {
  TMutexLock hookLock(FHookLock);
  FHook = hook;
  FHookMessage = message;
  FHookInstance = instance;
}

void TGraphEventQueue::SetHookEnabled(bool on) {
  TMutexLock hookLock(FHookLock);
  FHookEnabled = on;
}

bool TGraphEventQueue::HookEnabled() {
  TMutexLock hookLock(FHookLock);
  return FHookEnabled;
}

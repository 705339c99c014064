// The graph manager's event side: the queue behind IMediaEventEx, the
// notification hook, and the accounting that turns the renderers' own
// EC_COMPLETE into the graph's single EC_COMPLETE.
//
// Threads: filters' streaming threads call Notify (through the graph's
// IMediaEventSink); the graph manager calls Post, ResetCompletion and the
// readers from whatever thread drives it; any thread may call Get and
// WaitForCompletion. This unit never calls into the graph or a filter.
//
// Locks (leaves of docs/lock_order.md): FLock guards the queue and the completion state; FHookLock guards
// the hook and is held while the hook runs, so that SetHook(null) returning
// means no call is in progress any more. The two are never held together:
// an event is queued under FLock, then the hook is called under FHookLock
// alone. The graph manager may hold its own lock while calling in here (its
// lock comes first); it posts its own events only after releasing it, since
// the hook must never run under the graph lock.
#pragma once

#include <condition_variable>
#include <deque>
#include <set>
#include <vector>

#include "platform/com/mutex.h"
#include "platform/dshow/dshow.h"

class TGraphEventQueue {
 public:
  TGraphEventQueue() = default;
  TGraphEventQueue(const TGraphEventQueue&) = delete;
  TGraphEventQueue& operator=(const TGraphEventQueue&) = delete;

  // An event from a filter. EC_COMPLETE is counted per renderer (param2 is
  // the renderer's IBaseFilter, as filters send it) and queued once every
  // renderer named at the last ResetCompletion has sent its own, unless
  // default handling was cancelled; every other code is queued as it is.
  void Notify(LONG code, LONG_PTR param1, LONG_PTR param2);
  // An event of the graph's own: queued as it is.
  void Post(LONG code, LONG_PTR param1, LONG_PTR param2);

  // The oldest queued event; E_ABORT when none arrives within timeoutMs
  // (negative: no limit). Outputs are zero on E_ABORT.
  HRESULT Get(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeoutMs);
  // Waits until EC_COMPLETE, EC_ERRORABORT or EC_USERABORT was queued since
  // the last ResetCompletion; the queue itself is left as it is. E_ABORT on
  // time-out, with *code 0.
  HRESULT WaitForCompletion(LONG timeoutMs, LONG* code);

  // Starts a new round of completion counting: renderers lists the filters
  // whose EC_COMPLETE the graph's own waits for (pointers only compared).
  // With none listed, a filter's EC_COMPLETE is passed on as it comes.
  void ResetCompletion(const std::vector<IBaseFilter*>& renderers);
  // True once the graph's EC_COMPLETE was queued in this round.
  bool Completed();
  // Queues the graph's EC_COMPLETE when this round, with default handling,
  // waits for no renderer at all (none was connected) and has not completed
  // yet: no filter would ever send the EC_COMPLETE that ends it. The graph
  // manager calls it once its filters run.
  void CompleteWithoutRenderers();

  // EC_COMPLETE is the one code with default handling: cancelled, the
  // renderers' EC_COMPLETE are queued as they come. E_INVALIDARG for others.
  HRESULT SetDefaultHandling(LONG code, bool on);

  // Replaces the hook (null: none); waits for a call in progress to end.
  void SetHook(IGraphEventNotify* hook, LONG message, LONG_PTR instance);
  // Off: events are still queued but the hook is not called.
  void SetHookEnabled(bool on);
  bool HookEnabled();

 private:
  struct TEvent {
    LONG Code;
    LONG_PTR Param1;
    LONG_PTR Param2;
  };

  void Queue(const TEvent& event) EXCLUDES(FLock, FHookLock);  // takes FLock, then calls the hook

  TMutex FLock;
  std::condition_variable FChanged;  // queue grew or completion came
  std::deque<TEvent> FEvents GUARDED_BY(FLock);
  std::set<LONG_PTR> FRenderers GUARDED_BY(FLock);
  std::set<LONG_PTR> FRenderersDone GUARDED_BY(FLock);
  size_t FAnonymousDone GUARDED_BY(FLock) = 0;  // EC_COMPLETE from unlisted senders
  bool FCompleted GUARDED_BY(FLock) = false;
  LONG FCompletionCode GUARDED_BY(FLock) = 0;
  bool FDefaultCompleteHandling GUARDED_BY(FLock) = true;

  TMutex FHookLock;
  IGraphEventNotify* FHook GUARDED_BY(FHookLock) = nullptr;
  LONG FHookMessage GUARDED_BY(FHookLock) = 0;
  LONG_PTR FHookInstance GUARDED_BY(FHookLock) = 0;
  bool FHookEnabled GUARDED_BY(FHookLock) = true;
};

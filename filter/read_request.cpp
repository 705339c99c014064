/*
 * Unlinks the oldest request without freeing it; empty yields null.
 */
#include "filter/read_request.h"

TReadRequest* TMyQueue::Pop() {
  if (Count() <= 0) return nullptr;
  auto* head = static_cast<TReadRequest*>(Items(0));
  Delete(0);
  return head;
}

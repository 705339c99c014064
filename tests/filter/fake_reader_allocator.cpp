/*
 * SetProperties stores and grants the request even when it returns a failure, and GetProperties
 * repeats it with the fixed alignment.
 */
#include "tests/filter/fake_reader_allocator.h"

HRESULT TFakeReaderAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  ++FCalls;
  FLast = *request;
  *actual = *request;
  actual->cbAlign = FAlign;
  return FAnswer;
}

HRESULT TFakeReaderAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
  *props = FLast;
  props->cbAlign = FAlign;
  return S_OK;
}

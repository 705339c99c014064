/*
 * The message text is built at the throw; the raw code is kept beside it.
 */
#include "platform/qt/ds_error.h"

#include "platform/dshow/error_text.h"

EDirectShowException::EDirectShowException(HRESULT code)
    : std::runtime_error(DSErrorMessage(code)), FErrorCode(code) {}

HRESULT CheckDSError(HRESULT hr) {
  if (FAILED(hr)) throw EDirectShowException(hr);
  return hr;
}

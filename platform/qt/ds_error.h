// The error check of the Qt components: a failed DirectShow call becomes an
// EDirectShowException carrying the code, with the system's text for it.
// The window's handlers let these propagate to the application's top-level
// handler (TFluvoraApplication), which shows the message.
//
// Threads: pure functions; any thread. Only the main thread raises them in
// practice, since the components run there.
#pragma once

#include <stdexcept>

#include "platform/com/com.h"

class EDirectShowException : public std::runtime_error {
 public:
  // The message is DSErrorMessage(code): the code's text followed by
  // " ($XXXXXXXX)." in upper-case hexadecimal.
  explicit EDirectShowException(HRESULT code);

  HRESULT ErrorCode() const { return FErrorCode; }

 private:
  HRESULT FErrorCode;
};

// Returns hr for a success code (top bit clear, S_FALSE included); throws
// EDirectShowException for a failure code.
HRESULT CheckDSError(HRESULT hr);

// The system's texts for status codes, as error boxes and the headless
// player show them. Pure functions; any thread.
#pragma once

#include <string>

#include "platform/com/com.h"

// A sentence describing hr, ending in a full stop; "Unknown error." for a
// code with no text of its own.
std::string AMGetErrorText(HRESULT hr);

// The text the error check raises: AMGetErrorText(hr) followed by
// " ($%X)." with the code in upper-case hexadecimal.
std::string DSErrorMessage(HRESULT hr);

// The log line for a graph event: the code's constant name, " - ", and a
// short description; "Unknow Graph Event ($%X)" for codes without one.
// Pure function; any thread.
#pragma once

#include <string>

#include "platform/com/com.h"

std::string GraphEventText(LONG code);

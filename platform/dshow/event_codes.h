// The event codes the graph queues (EC_*), with their published values.
// Filters post them through IMediaEventSink; the graph's owner reads them
// with IMediaEvent::GetEvent.
//
// Threads: constants only.
#pragma once

#include "platform/com/com.h"

// The type is LONG to match the code parameter of IMediaEventSink::Notify and GraphEventText. The
// table in event_text.cpp repeats these values as plain numbers, so a code added or changed here
// has to be entered there by hand.
inline constexpr LONG EC_COMPLETE = 0x01;
inline constexpr LONG EC_USERABORT = 0x02;
inline constexpr LONG EC_ERRORABORT = 0x03;
inline constexpr LONG EC_TIME = 0x04;
inline constexpr LONG EC_REPAINT = 0x05;
inline constexpr LONG EC_STREAM_ERROR_STOPPED = 0x06;
inline constexpr LONG EC_STREAM_ERROR_STILLPLAYING = 0x07;
inline constexpr LONG EC_ERROR_STILLPLAYING = 0x08;
inline constexpr LONG EC_PALETTE_CHANGED = 0x09;
inline constexpr LONG EC_VIDEO_SIZE_CHANGED = 0x0A;
inline constexpr LONG EC_QUALITY_CHANGE = 0x0B;
inline constexpr LONG EC_SHUTTING_DOWN = 0x0C;
inline constexpr LONG EC_CLOCK_CHANGED = 0x0D;
inline constexpr LONG EC_PAUSED = 0x0E;
// The sequence jumps from 0x0E to 0x10. The values are fixed from outside, so gaps stay open and
// codes are not renumbered.
inline constexpr LONG EC_OPENING_FILE = 0x10;
inline constexpr LONG EC_BUFFERING_DATA = 0x11;
inline constexpr LONG EC_FULLSCREEN_LOST = 0x12;
inline constexpr LONG EC_ACTIVATE = 0x13;
inline constexpr LONG EC_NEED_RESTART = 0x14;
inline constexpr LONG EC_WINDOW_DESTROYED = 0x15;
inline constexpr LONG EC_DISPLAY_CHANGED = 0x16;
inline constexpr LONG EC_STARVATION = 0x17;
inline constexpr LONG EC_OLE_EVENT = 0x18;
inline constexpr LONG EC_NOTIFY_WINDOW = 0x19;
inline constexpr LONG EC_STREAM_CONTROL_STOPPED = 0x1A;
inline constexpr LONG EC_STREAM_CONTROL_STARTED = 0x1B;
inline constexpr LONG EC_END_OF_SEGMENT = 0x1C;
inline constexpr LONG EC_SEGMENT_STARTED = 0x1D;
// From here to EC_CLOCK_UNSET the codes have no row in event_text.cpp, and the log shows them by
// number.
inline constexpr LONG EC_LENGTH_CHANGED = 0x1E;
inline constexpr LONG EC_DEVICE_LOST = 0x1F;
inline constexpr LONG EC_STEP_COMPLETE = 0x24;
inline constexpr LONG EC_CLOCK_UNSET = 0x51;
// Start of the DVD range rather than an event with a log text: the DVD rows in event_text.cpp run
// from 0x101 to 0x11B, below the sound device codes at 0x200.
inline constexpr LONG EC_DVDBASE = 0x0100;
inline constexpr LONG EC_SNDDEV_IN_ERROR = 0x0200;
inline constexpr LONG EC_SNDDEV_OUT_ERROR = 0x0201;

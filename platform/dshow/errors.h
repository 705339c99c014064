// DirectShow status codes with their published values.
#pragma once

#include "platform/com/com.h"

// The literals exceed the largest signed 32-bit value when the top bit is set, so each goes
// through MakeHResult to become an HRESULT. That top bit marks failure: 0x8004xxxx codes are
// failures and 0x0004xxxx codes are successes. The low word identifies the condition. Being inline
// constexpr, the constants can sit in a header used by many units and can fill compile-time tables
// such as the one in error_text.cpp.
inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = MakeHResult(0x80040200);
inline constexpr HRESULT VFW_E_INVALIDSUBTYPE = MakeHResult(0x80040201);
inline constexpr HRESULT VFW_E_NEED_OWNER = MakeHResult(0x80040202);
inline constexpr HRESULT VFW_E_ENUM_OUT_OF_SYNC = MakeHResult(0x80040203);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = MakeHResult(0x80040204);
inline constexpr HRESULT VFW_E_FILTER_ACTIVE = MakeHResult(0x80040205);
inline constexpr HRESULT VFW_E_NO_TYPES = MakeHResult(0x80040206);
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = MakeHResult(0x80040207);
inline constexpr HRESULT VFW_E_INVALID_DIRECTION = MakeHResult(0x80040208);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = MakeHResult(0x80040209);
inline constexpr HRESULT VFW_E_NO_ALLOCATOR = MakeHResult(0x8004020A);
inline constexpr HRESULT VFW_E_RUNTIME_ERROR = MakeHResult(0x8004020B);
inline constexpr HRESULT VFW_E_BUFFER_NOTSET = MakeHResult(0x8004020C);
inline constexpr HRESULT VFW_E_BUFFER_OVERFLOW = MakeHResult(0x8004020D);
inline constexpr HRESULT VFW_E_BADALIGN = MakeHResult(0x8004020E);
inline constexpr HRESULT VFW_E_ALREADY_COMMITTED = MakeHResult(0x8004020F);
inline constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = MakeHResult(0x80040210);
inline constexpr HRESULT VFW_E_NOT_COMMITTED = MakeHResult(0x80040211);
inline constexpr HRESULT VFW_E_SIZENOTSET = MakeHResult(0x80040212);
inline constexpr HRESULT VFW_E_NO_CLOCK = MakeHResult(0x80040213);
inline constexpr HRESULT VFW_E_NO_SINK = MakeHResult(0x80040214);
// Distinct from COM's E_NOINTERFACE, which has its own value and its own text. A comparison with
// one does not catch the other.
inline constexpr HRESULT VFW_E_NO_INTERFACE = MakeHResult(0x80040215);
inline constexpr HRESULT VFW_E_NOT_FOUND = MakeHResult(0x80040216);
inline constexpr HRESULT VFW_E_CANNOT_CONNECT = MakeHResult(0x80040217);
inline constexpr HRESULT VFW_E_CANNOT_RENDER = MakeHResult(0x80040218);
inline constexpr HRESULT VFW_E_CHANGING_FORMAT = MakeHResult(0x80040219);
// The numbering jumps here from 0219 to 0223. The values are fixed by the published interface, so
// take a new one from there and never by counting on from its neighbour.
inline constexpr HRESULT VFW_E_STATE_CHANGED = MakeHResult(0x80040223);
inline constexpr HRESULT VFW_E_NOT_STOPPED = MakeHResult(0x80040224);
inline constexpr HRESULT VFW_E_NOT_PAUSED = MakeHResult(0x80040225);
inline constexpr HRESULT VFW_E_NOT_RUNNING = MakeHResult(0x80040226);
inline constexpr HRESULT VFW_E_WRONG_STATE = MakeHResult(0x80040227);
inline constexpr HRESULT VFW_E_START_TIME_AFTER_END = MakeHResult(0x80040228);
inline constexpr HRESULT VFW_E_INVALID_RECT = MakeHResult(0x80040229);
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = MakeHResult(0x8004022A);
inline constexpr HRESULT VFW_E_SAMPLE_REJECTED = MakeHResult(0x8004022B);
inline constexpr HRESULT VFW_E_SAMPLE_REJECTED_EOS = MakeHResult(0x8004022C);
inline constexpr HRESULT VFW_E_DUPLICATE_NAME = MakeHResult(0x8004022D);
inline constexpr HRESULT VFW_E_TIMEOUT = MakeHResult(0x8004022E);
inline constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = MakeHResult(0x8004022F);
inline constexpr HRESULT VFW_E_ENUM_OUT_OF_RANGE = MakeHResult(0x80040230);
inline constexpr HRESULT VFW_E_CIRCULAR_GRAPH = MakeHResult(0x80040231);
// Has no row in the text table, so AMGetErrorText answers "Unknown error." and only the number
// from DSErrorMessage, $80040232, tells which code it was. A constant added here gets a readable
// message only when a row is added there too.
inline constexpr HRESULT VFW_E_NOT_ALLOWED_TO_SAVE = MakeHResult(0x80040232);
inline constexpr HRESULT VFW_E_TIME_ALREADY_PASSED = MakeHResult(0x80040233);
inline constexpr HRESULT VFW_E_ALREADY_CANCELLED = MakeHResult(0x80040234);
inline constexpr HRESULT VFW_E_CORRUPT_GRAPH_FILE = MakeHResult(0x80040235);
inline constexpr HRESULT VFW_E_ADVISE_ALREADY_SET = MakeHResult(0x80040236);
// The first success code in the list. It shares the running numbers with the failures, 0236 before
// it and 0239 after, so only the top bit tells them apart. A filter returns it from GetState while
// a state change is still under way; a check for failure alone lets it pass, so a caller that
// needs the change finished must compare for it.
inline constexpr HRESULT VFW_S_STATE_INTERMEDIATE = MakeHResult(0x00040237);
inline constexpr HRESULT VFW_E_NO_ADVISE_SET = MakeHResult(0x80040239);
inline constexpr HRESULT VFW_E_NO_FULLSCREEN = MakeHResult(0x8004023A);
inline constexpr HRESULT VFW_E_IN_FULLSCREEN_MODE = MakeHResult(0x8004023B);
inline constexpr HRESULT VFW_E_UNKNOWN_FILE_TYPE = MakeHResult(0x80040240);
inline constexpr HRESULT VFW_E_CANNOT_LOAD_SOURCE_FILTER = MakeHResult(0x80040241);
// A success, although part of the file will not play. Code that wants to warn the user must
// compare with this value, because a failure check passes it. It is the one VFW_S code with a text
// of its own.
inline constexpr HRESULT VFW_S_PARTIAL_RENDER = MakeHResult(0x00040242);
inline constexpr HRESULT VFW_E_FILE_TOO_SHORT = MakeHResult(0x80040243);
inline constexpr HRESULT VFW_E_INVALID_FILE_VERSION = MakeHResult(0x80040244);
inline constexpr HRESULT VFW_S_SOME_DATA_IGNORED = MakeHResult(0x00040245);
inline constexpr HRESULT VFW_S_CONNECTIONS_DEFERRED = MakeHResult(0x00040246);
inline constexpr HRESULT VFW_E_INVALID_CLSID = MakeHResult(0x80040247);
// Easily confused with VFW_E_INVALIDMEDIATYPE, 0x80040200, whose name differs only by underscores.
// That one reports a bad type passed in a call; this one, 0x80040248, is worded as a corrupt file.
inline constexpr HRESULT VFW_E_INVALID_MEDIA_TYPE = MakeHResult(0x80040248);
inline constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = MakeHResult(0x80040249);
inline constexpr HRESULT VFW_S_RESOURCE_NOT_NEEDED = MakeHResult(0x00040250);
inline constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = MakeHResult(0x80040251);
// Not the same as VFW_E_NO_TIME_FORMAT, 0x80040261: this one says no format has been selected, the
// other that the object uses TIME_FORMAT_NONE.
inline constexpr HRESULT VFW_E_NO_TIME_FORMAT_SET = MakeHResult(0x80040252);
inline constexpr HRESULT VFW_E_MONO_AUDIO_HW = MakeHResult(0x80040253);
inline constexpr HRESULT VFW_S_MEDIA_TYPE_IGNORED = MakeHResult(0x00040254);
inline constexpr HRESULT VFW_E_NO_DECOMPRESSOR = MakeHResult(0x80040255);
inline constexpr HRESULT VFW_E_NO_AUDIO_HARDWARE = MakeHResult(0x80040256);
// This and the audio code after it are successes that report a stream left out. Tested only for
// failure, they look like a complete result.
inline constexpr HRESULT VFW_S_VIDEO_NOT_RENDERED = MakeHResult(0x00040257);
inline constexpr HRESULT VFW_S_AUDIO_NOT_RENDERED = MakeHResult(0x00040258);
inline constexpr HRESULT VFW_E_PROCESSOR_NOT_SUITABLE = MakeHResult(0x8004025B);
inline constexpr HRESULT VFW_E_UNSUPPORTED_AUDIO = MakeHResult(0x8004025C);
inline constexpr HRESULT VFW_E_UNSUPPORTED_VIDEO = MakeHResult(0x8004025D);
inline constexpr HRESULT VFW_E_MPEG_NOT_CONSTRAINED = MakeHResult(0x8004025E);
inline constexpr HRESULT VFW_E_NOT_IN_GRAPH = MakeHResult(0x8004025F);
inline constexpr HRESULT VFW_S_ESTIMATED = MakeHResult(0x00040260);
inline constexpr HRESULT VFW_E_NO_TIME_FORMAT = MakeHResult(0x80040261);
inline constexpr HRESULT VFW_E_READ_ONLY = MakeHResult(0x80040262);
inline constexpr HRESULT VFW_E_BUFFER_UNDERFLOW = MakeHResult(0x80040264);
inline constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = MakeHResult(0x80040265);
inline constexpr HRESULT VFW_E_NO_TRANSPORT = MakeHResult(0x80040266);
inline constexpr HRESULT VFW_S_STREAM_OFF = MakeHResult(0x00040267);
inline constexpr HRESULT VFW_S_CANT_CUE = MakeHResult(0x00040268);
inline constexpr HRESULT VFW_S_NO_STOP_TIME = MakeHResult(0x00040270);
// Its low word, 0103, lies outside the 02xx run of the others: it is 259, the number of the Win32
// error ERROR_NO_MORE_ITEMS. As a success code it ends an enumeration without signalling an error.
inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = MakeHResult(0x00040103);
// Fluvora's own: a video picture beyond what the decoders accept
// (kMaxPicturePixels).
inline constexpr HRESULT FLUVORA_E_PICTURE_TOO_LARGE = MakeHResult(0x8004F001);
// Fluvora's own: a video or audio stream whose data the decoder could not
// decode (damaged, or not in the format the file declares for it).
inline constexpr HRESULT FLUVORA_E_UNDECODABLE_VIDEO = MakeHResult(0x8004F002);
// Separate from the video code so that the message can name the stream that failed, and from
// VFW_E_UNSUPPORTED_AUDIO, which says the format itself is not supported. The low words from F001
// up stay far above the highest DirectShow one here, 0270, so the two sets cannot collide in the
// table's exact comparison.
inline constexpr HRESULT FLUVORA_E_UNDECODABLE_AUDIO = MakeHResult(0x8004F003);

/*
 * Turns a status code into a sentence for people to read, by looking it up in one constant table
 * that AMGetErrorText scans. DSErrorMessage builds on that lookup and appends the number, so a
 * code outside the table can still be told apart by its hexadecimal value. Nothing here changes
 * after compilation and each call returns its own string, so calls need no lock, order or set-up.
 */
#include "platform/dshow/error_text.h"

#include <cstdio>

#include "platform/dshow/errors.h"

namespace {

// One row of the table, pairing an exact code with its sentence. There are no ranges or masks, so
// two codes that differ in a single bit need two rows.
struct TErrorText {
  // Compared as a whole value, so success codes such as S_FALSE can have a text just as failures
  // do.
  HRESULT Code;
  // Points at a string literal, which lives as long as the program. The row owns nothing and needs
  // no freeing.
  const char* Text;
};

// The rows are not in numeric order: Fluvora's own codes sit between the DirectShow ones. The
// lookup therefore has to scan and cannot use a binary search. Keep each code to one row, because
// a second row with the same code would never be reached. Each text must end in a full stop, since
// DSErrorMessage puts the bracketed number straight after it. The picture limit of 8192 x 8192 is
// spelled out as plain words, so a change to the decoders' limit does not reach this text by
// itself.
constexpr TErrorText kErrorTexts[] = {
    {S_OK, "The operation completed successfully."},
    {S_FALSE, "The operation completed with a false or partial result."},
    {E_NOTIMPL, "The operation is not implemented."},
    {E_NOINTERFACE, "The object does not support the requested interface."},
    {E_POINTER, "An invalid pointer was passed."},
    {E_ABORT, "The operation was aborted."},
    {E_FAIL, "An unspecified error occurred."},
    {E_UNEXPECTED, "A catastrophic failure occurred."},
    {E_OUTOFMEMORY, "There is not enough memory to complete the operation."},
    {E_INVALIDARG, "An invalid argument was passed."},
    {REGDB_E_CLASSNOTREG, "The class is not registered."},
    {CLASS_E_NOAGGREGATION, "The class cannot be created as part of an aggregate."},
    {STG_E_INVALIDFUNCTION, "The stream operation is not valid."},
    {STG_E_INVALIDPOINTER, "The stream operation failed: an invalid position or pointer."},
    {STG_E_SEEKERROR, "An error occurred while positioning the stream."},
    {STG_E_READFAULT, "The stream could not be read."},
    {FLUVORA_E_FILE_CHANGED, "The file changed while playing."},
    {VFW_E_INVALIDMEDIATYPE, "An invalid media type was specified."},
    {VFW_E_INVALIDSUBTYPE, "An invalid media subtype was specified."},
    {VFW_E_NEED_OWNER, "This object can only be created as an aggregated object."},
    {VFW_E_ENUM_OUT_OF_SYNC, "The state of the enumerated object has changed and is now inconsistent with the state of the enumerator."},
    {VFW_E_ALREADY_CONNECTED, "At least one of the pins involved in the operation is already connected."},
    {VFW_E_FILTER_ACTIVE, "This operation cannot be performed because the filter is active."},
    {VFW_E_NO_TYPES, "One of the specified pins supports no media types."},
    {VFW_E_NO_ACCEPTABLE_TYPES, "There is no common media type between these pins."},
    {VFW_E_INVALID_DIRECTION, "Two pins of the same direction cannot be connected together."},
    {VFW_E_NOT_CONNECTED, "The operation cannot be performed because the pins are not connected."},
    {VFW_E_NO_ALLOCATOR, "No sample buffer allocator is available."},
    {VFW_E_RUNTIME_ERROR, "A run-time error occurred."},
    {VFW_E_BUFFER_NOTSET, "No buffer space has been set."},
    {VFW_E_BUFFER_OVERFLOW, "The buffer is not big enough."},
    {VFW_E_BADALIGN, "An invalid alignment was specified."},
    {VFW_E_ALREADY_COMMITTED, "Cannot change allocated memory while the filter is active."},
    {VFW_E_BUFFERS_OUTSTANDING, "One or more buffers are still active."},
    {VFW_E_NOT_COMMITTED, "Cannot allocate a sample when the allocator is not active."},
    {VFW_E_SIZENOTSET, "Cannot allocate memory because no size has been set."},
    {VFW_E_NO_CLOCK, "Cannot lock for synchronization because no clock has been defined."},
    {VFW_E_NO_SINK, "Quality messages could not be sent because no quality sink has been defined."},
    {VFW_E_NO_INTERFACE, "A required interface has not been implemented."},
    {VFW_E_NOT_FOUND, "An object or name was not found."},
    {VFW_E_CANNOT_CONNECT, "No combination of intermediate filters could be found to make the connection."},
    {VFW_E_CANNOT_RENDER, "No combination of filters could be found to render the stream."},
    {VFW_E_CHANGING_FORMAT, "Could not change formats dynamically."},
    {VFW_E_STATE_CHANGED, "The state changed while waiting to process the sample."},
    {VFW_E_NOT_STOPPED, "The operation could not be performed because the filter is not stopped."},
    {VFW_E_NOT_PAUSED, "The operation could not be performed because the filter is not paused."},
    {VFW_E_NOT_RUNNING, "The operation could not be performed because the filter is not running."},
    {VFW_E_WRONG_STATE, "The operation could not be performed because the filter is in the wrong state."},
    {VFW_E_START_TIME_AFTER_END, "The sample start time is after the sample end time."},
    {VFW_E_INVALID_RECT, "The supplied rectangle is invalid."},
    {VFW_E_TYPE_NOT_ACCEPTED, "This pin cannot use the supplied media type."},
    {VFW_E_SAMPLE_REJECTED, "This sample cannot be rendered."},
    {VFW_E_SAMPLE_REJECTED_EOS, "This sample cannot be rendered because the end of the stream has been reached."},
    {VFW_E_DUPLICATE_NAME, "An attempt to add a filter with a duplicate name failed."},
    {VFW_E_TIMEOUT, "A time-out has expired."},
    {VFW_E_INVALID_FILE_FORMAT, "The file format is invalid."},
    {VFW_E_ENUM_OUT_OF_RANGE, "The list has already been exhausted."},
    {VFW_E_CIRCULAR_GRAPH, "The filter graph is circular."},
    {VFW_E_TIME_ALREADY_PASSED, "The time has already passed."},
    {VFW_E_ALREADY_CANCELLED, "The operation has already been cancelled."},
    {VFW_E_UNKNOWN_FILE_TYPE, "The media type of this file is not recognized."},
    {VFW_E_CANNOT_LOAD_SOURCE_FILTER, "The source filter for this file could not be loaded."},
    {VFW_S_PARTIAL_RENDER, "Some of the streams in this movie are in an unsupported format."},
    {VFW_E_FILE_TOO_SHORT, "A file appeared to be incomplete."},
    {VFW_E_INVALID_FILE_VERSION, "The version number of the file is invalid."},
    {VFW_E_INVALID_CLSID, "This file is corrupt: it contains an invalid class identifier."},
    {VFW_E_INVALID_MEDIA_TYPE, "This file is corrupt: it contains an invalid media type."},
    {VFW_E_SAMPLE_TIME_NOT_SET, "No time stamp has been set for this sample."},
    {VFW_E_MEDIA_TIME_NOT_SET, "No media time stamp has been set for this sample."},
    {VFW_E_NO_TIME_FORMAT_SET, "No media time format has been selected."},
    {VFW_E_MONO_AUDIO_HW, "Cannot change balance because audio device is mono only."},
    {VFW_E_NO_DECOMPRESSOR, "Cannot play back the video stream: no suitable decompressor could be found."},
    {VFW_E_NO_AUDIO_HARDWARE, "Cannot play back the audio stream: no audio hardware is available, or the hardware is not supported."},
    {VFW_E_UNSUPPORTED_AUDIO, "Cannot play back the audio stream: the audio format is not supported."},
    {FLUVORA_E_PICTURE_TOO_LARGE,
     "Cannot play back the video stream: its picture has more pixels than the decoder accepts (8192 x 8192)."},
    {FLUVORA_E_UNDECODABLE_VIDEO,
     "Cannot play back the video stream: its data could not be decoded (it is damaged, or not what the file "
     "declares)."},
    {FLUVORA_E_UNDECODABLE_AUDIO,
     "Cannot play back the audio stream: its data could not be decoded (it is damaged, or not what the file "
     "declares)."},
    {VFW_E_UNSUPPORTED_VIDEO, "Cannot play back the video stream: the video format is not supported."},
    {VFW_E_NOT_IN_GRAPH, "Cannot perform the requested function on an object that is not in the filter graph."},
    {VFW_E_NO_TIME_FORMAT, "Cannot get or set time related information on an object that is using a time format of TIME_FORMAT_NONE."},
    {VFW_E_READ_ONLY, "The connection cannot be made because the stream is read only and the filter alters the data."},
    {VFW_E_BUFFER_UNDERFLOW, "The buffer is not full enough."},
    {VFW_E_UNSUPPORTED_STREAM, "Cannot play back the file. The format is not supported."},
    {VFW_E_NO_TRANSPORT, "Pins cannot connect due to not supporting the same transport."},
};

}  // namespace

// Walks the table from the top and stops at the first equal code. The literal is copied into the
// returned string, so the caller may keep or change the result freely.
std::string AMGetErrorText(HRESULT hr) {
  // A linear scan of under a hundred rows, cheap enough for error reporting but not meant for a
  // per-sample path. The reference avoids copying each row.
  for (const auto& e : kErrorTexts)
    if (e.Code == hr) return e.Text;
  // Reached when no row matches, for example with VFW_E_CORRUPT_GRAPH_FILE, which has a constant
  // but no row. The fallback also ends in a full stop, so DSErrorMessage can treat it like any
  // other text.
  return "Unknown error.";
}

// Works for success codes as well as failures, and does not test which it was given.
// VFW_E_NOT_FOUND gives "An object or name was not found. ($80040216)." and a code without a row
// still shows its number, as in "Unknown error. ($80040235)."
std::string DSErrorMessage(HRESULT hr) {
  // A 32-bit code needs at most 8 hexadecimal digits and the closing zero, 9 bytes in all, so 16
  // leave room to spare.
  char code[16];
  // The cast is needed because HRESULT is signed and %X expects an unsigned int; failure codes
  // have the top bit set and are negative as signed numbers. The bits stay the same, so 0x80040216
  // prints as 80040216. No width is given, so leading zeros are dropped: VFW_S_PARTIAL_RENDER,
  // 0x00040242, prints as 40242.
  std::snprintf(code, sizeof code, "%X", static_cast<unsigned>(hr));
  // The std::string from AMGetErrorText has to come first: it makes each + a string concatenation,
  // whereas joining the literal and the char array directly would add two pointers and not
  // compile.
  return AMGetErrorText(hr) + " ($" + code + ").";
}

// A call trace read for replaying: every call of the traced process in the order the calls began,
// each with its in-values in one comparable form and the out-values, result and time to answer it
// with. A trace that cannot be replayed is refused whole, with the replay's own code and a text that
// names the line.
#pragma once

#include "pump/result_codes.h"
#include "pump/kolvane_dll_info.h"
#include "trace/values.h"

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kvlreplay {

// The replay's own result codes lie in -9200 .. -9299, far from any pump library's.
enum OwnCode : int32_t {
    kNoFileNamed = -9200,
    kCannotRead = -9201,
    kNotATrace = -9202,
    kTextFormat = -9203,
    kBadLine = -9204,
    kBadSetting = -9205,
    kNoBuffer = -9206,
    kTextCut = -9207,
    kOutOfMemory = -9208,
    kOtherFunction = -9210,
    kOtherValues = -9211,
    kNotRecorded = -9212,
    kEndOfRecording = -9220,
};
constexpr bool isOwnCode(int32_t code) { return kvl::kReplayErrors.contains(code); }

// The general text of one of the replay's own codes ("Unknown error code N" for an unused one).
std::string ownCodeText(int32_t code);

// An out-value as recorded, written into the caller's variable when the call is answered; a text is
// kept in its record's texts.
struct OutValue {
    enum class Kind : uint8_t { none, null, integer, real, text };
    Kind kind = Kind::none;  // none: the argument carries nothing out; null: the caller passed no pointer
    uint32_t textAt = 0;
    uint32_t textSize = 0;
    int64_t integer = 0;
    double real = 0;
};

struct Recorded {
    uint64_t seq = 0;
    double t = 0;  // µs since the trace began, when the call began
    kvl::Fn fn = kvl::Fn::KVL_OpenDevice;
    int32_t result = 0;
    uint32_t key = 0;  // the same function with the same in-values has the same key
    std::string in;    // the in-values in their comparable form (see appendInValue)
    OutValue out[kvl::kMaxArgs];
    std::string texts;  // the out texts, then the library's text of a negative result
    uint32_t errorAt = 0, errorSize = 0;
    bool hasError = false;

    std::string_view outText(std::size_t arg) const { return std::string_view(texts).substr(out[arg].textAt, out[arg].textSize); }
    std::string_view error() const { return std::string_view(texts).substr(errorAt, errorSize); }
};

struct Recording {
    using KeyMap = std::unordered_map<std::string, uint32_t>;
    std::vector<Recorded> calls;
    KeyMap keys;  // keyText(fn, in) -> key
    std::size_t otherProcesses = 0;  // calls of further processes in the file, left out
};

struct LoadFailure {
    int32_t code = 0;
    std::string text;
};

// Appends one in-value in the comparable form: integers and doubles as the trace writes them in
// JSON (a double as the shortest text that reads back to the same bits), a null pointer as null,
// each followed by a comma. A made call and its record have equal texts exactly when every in-value
// is equal.
void appendInValue(std::string& out, const kvltrace::Value& value);

// The text a made or recorded call is looked up by: the function's name, "(" and its in-values.
std::string keyText(kvl::Fn fn, std::string_view in);

// The call for people, with its in-values by name: KVL_DoseVolume(handle=1, unit=0, volume=0.5, flow=10).
std::string describeCall(kvl::Fn fn, std::string_view in);

// The first in-value by which two calls of fn differ, as "flow recorded 10, made 5"; empty if none.
std::string firstDifference(kvl::Fn fn, std::string_view recorded, std::string_view made);

// Reads a JSON Lines trace from in (name: the file, for the texts). The calls of the first process in
// the file are kept, ordered by sequence number; empty lines are skipped. Returns false with the
// failure when the stream is no call trace, a text-format trace, or holds a line that is not a whole
// call record of a known function with all of its values.
bool loadRecording(std::istream& in, const std::string& name, Recording& recording, LoadFailure& failure);

}  // namespace kvlreplay

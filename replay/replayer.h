// Which recorded call answers a call made now, in one of two modes:
//   strict     every call must come in the recorded order, with the recorded in-values;
//   following  the commands (every call that changes something) must come in the recorded order,
//              with their in-values; a query is answered by the latest recorded answer to the same
//              query at that point of the session: the last one before the next command (before
//              the first command still to come, or in the whole recording after the last). A program
//              that polls at another pace thus sees, between two commands, the state the recorded
//              program saw last before it gave the second one, and ends as the recording ended.
//              At the recorded pace, a query takes the latest answer whose recorded time has come,
//              so that the states in between pass as they did.
// KVL_GetErrorMsg only reads the library's texts, and a program (or a call trace in between) may ask
// for them at any time: it is answered by code, never in the order of the calls, with the text the
// recording holds for that code (see errorText), and its records are passed over in strict mode.
// A call that does not fit is a divergence: it answers a code of its own, and so does every call
// after it. A call past the recording answers the end of the recording.
#pragma once

#include "replay/recording.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kvlreplay {

enum class Mode { strict, following };

struct Divergence {
    int32_t code = 0;
    std::string text;    // for KVL_GetErrorMsg: the sequence number, the recorded and the made call, within 127 bytes
    std::string detail;  // for the standard error: both calls in full
};

class Replayer {
public:
    Replayer(Recording recording, Mode mode);

    struct Answer {
        const Recorded* call = nullptr;  // the record that answers, or nullptr with code
        int32_t code = 0;
    };

    // Answers a call of fn with its in-values (in the form of appendInValue). elapsed: µs since the
    // replay began, when it follows the recorded pace (a query's answer is one whose recorded time has
    // come, or the first before the next command, for which the caller waits); nullopt otherwise.
    Answer answer(kvl::Fn fn, std::string_view in, std::optional<double> elapsed = std::nullopt);

    // The text of a library code as KVL_GetErrorMsg gives it into a buffer of size bytes: the
    // recorded answer to the same question, verbatim (result included), or else the code's whole
    // text from the recording, to be copied as a library copies it (no result). The latest up to the
    // present point of the session, else the first after it; nullopt when the recording has none.
    struct ErrorText {
        std::string_view text;
        std::optional<int32_t> result;
    };
    std::optional<ErrorText> errorText(int32_t code, int32_t size) const;

    // The divergence every call now answers, if one happened.
    const std::optional<Divergence>& divergence() const { return divergence_; }
    // The text of the last end-of-recording answer.
    const std::string& endText() const { return endText_; }

    // µs from the first recorded call to this one.
    double sinceFirst(const Recorded& call) const { return call.t - calls_.front().t; }
    Mode mode() const { return mode_; }

private:
    Answer strict(kvl::Fn fn, std::string_view in);
    Answer following(kvl::Fn fn, std::string_view in, std::optional<double> elapsed);
    Answer take(std::size_t index);
    Answer diverge(int32_t code, std::string text, std::string detail);
    Answer end(kvl::Fn fn, std::string_view in);
    Answer mismatch(const Recorded& expected, kvl::Fn fn, std::string_view in);

    std::vector<Recorded> calls_;
    Recording::KeyMap keys_;
    Mode mode_;
    std::size_t position_ = 0;  // the calls before it are answered or passed over
    std::vector<std::vector<std::size_t>> occurrences_;  // per key: its calls, in order
    std::vector<double> latestTime_;    // per call: the latest recorded time up to it (threads may interleave)
    std::vector<std::size_t> nextCommand_;  // per position (and one past the end): the first command from it on
    // Per library code, in the order of the calls: where a text of it was recorded, and the buffer
    // size it was asked with (-1: the whole text of a negative result).
    struct TextAt {
        std::size_t index;
        int32_t size;
    };
    std::unordered_map<int32_t, std::vector<TextAt>> texts_;
    std::optional<Divergence> divergence_;
    std::string endText_;
    std::string key_;  // scratch
};

}  // namespace kvlreplay

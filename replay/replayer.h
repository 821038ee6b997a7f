// Which recorded call answers a call made now, in one of two modes:
//   strict     every call must come in the recorded order, with the recorded in-values;
//   following  the commands (every call that changes something) must come in the recorded order,
//              with their in-values; a query is answered by the next recorded answer to the same
//              query before the next command, or, when there is none, by the latest one so far.
//              A program that polls at another pace thus follows the recorded session: polling
//              faster, it sees the last state before the next command until it gives that command;
//              polling slower, it skips the states it did not ask for.
// A call that does not fit is a divergence: it answers a code of its own, and so does every call
// after it. A call past the recording answers the end of the recording.
#pragma once

#include "replay/recording.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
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
    // replay began, when it follows the recorded pace (a query's next answer is taken only once its
    // recorded time has come); nullopt otherwise.
    Answer answer(kvl::Fn fn, std::string_view in, std::optional<double> elapsed = std::nullopt);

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
    void advanceTo(std::size_t position);

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    std::vector<Recorded> calls_;
    Recording::KeyMap keys_;
    Mode mode_;
    std::size_t position_ = 0;            // the calls before it are answered or passed over
    std::vector<std::size_t> nextSame_;   // per call: the next call with its key, or kNone
    std::vector<std::size_t> firstOf_;    // per key: its first call
    std::vector<std::size_t> lastSeen_;   // per key: its latest call before position_, or kNone
    std::vector<std::size_t> nextCommand_;  // per position (and one past the end): the first command from it on
    std::optional<Divergence> divergence_;
    std::string endText_;
    std::string key_;  // scratch
};

}  // namespace kvlreplay

#include "replay/replayer.h"

#include <utility>

namespace kvlreplay {
namespace {

// The longest text the window's 128-byte buffer holds with its terminating zero.
constexpr std::size_t kShortText = 127;

bool isCommand(kvl::Fn fn) { return !kvl::isQuery(kvl::info(fn)); }

std::string seqText(const Recorded& call) { return "#" + std::to_string(call.seq); }

// The first text that fits the window's buffer.
std::string fitting(std::initializer_list<std::string> texts)
{
    std::string last;
    for (const std::string& t : texts) {
        if (t.size() <= kShortText)
            return t;
        last = t;
    }
    return last.substr(0, kShortText);
}

}  // namespace

Replayer::Replayer(Recording recording, Mode mode)
    : calls_(std::move(recording.calls)), keys_(std::move(recording.keys)), mode_(mode)
{
    const std::size_t n = calls_.size();
    nextSame_.assign(n, kNone);
    firstOf_.assign(keys_.size(), kNone);
    lastSeen_.assign(keys_.size(), kNone);
    std::vector<std::size_t> later(keys_.size(), kNone);
    nextCommand_.assign(n + 1, n);
    for (std::size_t i = n; i-- > 0;) {
        const uint32_t k = calls_[i].key;
        nextSame_[i] = later[k];
        later[k] = i;
        firstOf_[k] = i;
        nextCommand_[i] = isCommand(calls_[i].fn) ? i : nextCommand_[i + 1];
    }
}

Replayer::Answer Replayer::answer(kvl::Fn fn, std::string_view in, std::optional<double> elapsed)
{
    if (divergence_)
        return {nullptr, divergence_->code};
    return mode_ == Mode::strict ? strict(fn, in) : following(fn, in, elapsed);
}

Replayer::Answer Replayer::strict(kvl::Fn fn, std::string_view in)
{
    if (position_ >= calls_.size())
        return end(fn, in);
    const Recorded& expected = calls_[position_];
    if (expected.fn != fn || expected.in != in)
        return mismatch(expected, fn, in);
    return take(position_);
}

Replayer::Answer Replayer::following(kvl::Fn fn, std::string_view in, std::optional<double> elapsed)
{
    const std::size_t command = nextCommand_[position_];
    if (isCommand(fn)) {
        if (command >= calls_.size())
            return end(fn, in);
        const Recorded& expected = calls_[command];
        if (expected.fn != fn || expected.in != in)
            return mismatch(expected, fn, in);
        return take(command);
    }
    key_ = keyText(fn, in);
    const auto it = keys_.find(key_);
    const std::size_t latest = it == keys_.end() ? kNone : lastSeen_[it->second];
    if (it != keys_.end()) {
        const std::size_t next = latest == kNone ? firstOf_[it->second] : nextSame_[latest];
        const bool due = !elapsed || next == kNone || sinceFirst(calls_[next]) <= *elapsed;
        if (next != kNone && next < command && (due || latest == kNone))
            return take(next);
    }
    if (latest != kNone)
        return {&calls_[latest], 0};
    const std::string where = command < calls_.size() ? "before " + seqText(calls_[command]) : "in the recording";
    const std::string made = describeCall(fn, in);
    return diverge(kNotRecorded,
                   fitting({"Replay diverged: " + made + " was not recorded " + where,
                            "Replay diverged: " + std::string(kvl::info(fn).name) + " with these values was not recorded " +
                                where}),
                   "diverged: " + made + " was not recorded " + where +
                       (command < calls_.size() ? ", where the next command is " +
                                                      describeCall(calls_[command].fn, calls_[command].in)
                                                : std::string()));
}

Replayer::Answer Replayer::take(std::size_t index)
{
    advanceTo(index + 1);
    return {&calls_[index], 0};
}

void Replayer::advanceTo(std::size_t position)
{
    for (; position_ < position; ++position_)
        lastSeen_[calls_[position_].key] = position_;
}

Replayer::Answer Replayer::diverge(int32_t code, std::string text, std::string detail)
{
    divergence_ = Divergence{code, std::move(text), std::move(detail)};
    return {nullptr, code};
}

Replayer::Answer Replayer::mismatch(const Recorded& expected, kvl::Fn fn, std::string_view in)
{
    const std::string seq = seqText(expected);
    const std::string recordedCall = describeCall(expected.fn, expected.in), madeCall = describeCall(fn, in);
    const std::string detail = "diverged at " + seq + ": recorded " + recordedCall + ", made " + madeCall;
    const std::string_view recordedName = kvl::info(expected.fn).name, madeName = kvl::info(fn).name;
    if (expected.fn != fn)
        return diverge(kOtherFunction,
                       fitting({"Replay diverged at " + seq + ": recorded " + recordedCall + ", made " + madeCall,
                                "Replay diverged at " + seq + ": recorded " + std::string(recordedName) + ", made " +
                                    std::string(madeName)}),
                       detail);
    const std::string difference = firstDifference(fn, expected.in, in);
    return diverge(kOtherValues,
                   fitting({"Replay diverged at " + seq + ": recorded " + recordedCall + ", made " + madeCall,
                            "Replay diverged at " + seq + " " + std::string(madeName) + ": " + difference,
                            "Replay diverged at " + seq + ": " + difference}),
                   detail);
}

Replayer::Answer Replayer::end(kvl::Fn fn, std::string_view in)
{
    const std::string last = calls_.empty() ? std::string("the start") : seqText(calls_.back());
    endText_ = fitting({"Replay: end of the recording after " + last + "; made " + describeCall(fn, in),
                        "Replay: end of the recording after " + last + "; made " + std::string(kvl::info(fn).name)});
    return {nullptr, kEndOfRecording};
}

}  // namespace kvlreplay

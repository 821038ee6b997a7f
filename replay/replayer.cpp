/*
 * Picks the recorded call, or the code, that answers a call made now. The constructor indexes the
 * recording once: the calls per key, the running latest time, the next command from each position
 * and the texts per library code. After that answer() first looks for an earlier divergence and
 * then follows the mode. Progress is kept in position_, which moves when a call is taken and when
 * strict mode passes over KVL_GetErrorMsg records; a query in following mode leaves it alone.
 * Answers point into calls_, which must therefore stay unchanged after construction.
 */
#include "replay/replayer.h"

#include <algorithm>
#include <charconv>
#include <iterator>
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
    // The members are used from here on, as the parameter has been moved from. The keys run from 0
    // without gaps, so each has its own list.
    occurrences_.resize(keys_.size());
    latestTime_.resize(n);
    // The value n means that no command is left. The extra entry lets position_ be looked up even
    // when it stands past the last call.
    nextCommand_.assign(n + 1, n);
    for (std::size_t i = 0; i < n; ++i) {
        occurrences_[calls_[i].key].push_back(i);
        // Times 5, 9, 7 become 5, 9, 9: never falling, as the binary search in following() needs.
        latestTime_[i] = std::max(i > 0 ? latestTime_[i - 1] : calls_[i].t, calls_[i].t);
    }
    // Filled from the back, since each query takes over the entry behind it: query, command, query
    // gives 1, 1, 3, 3.
    for (std::size_t i = n; i-- > 0;)
        nextCommand_[i] = isCommand(calls_[i].fn) ? i : nextCommand_[i + 1];
    for (std::size_t i = 0; i < n; ++i) {
        const Recorded& c = calls_[i];
        if (c.hasError)
            texts_[c.result].push_back({i, -1});
        if (c.fn == kvl::Fn::KVL_GetErrorMsg && c.out[1].kind == OutValue::Kind::text) {
            // In-values "code,size,": whole numbers, as the reader checked, though maybe beyond 32 bits.
            int64_t code = 0, size = 0;
            const char* p = c.in.data();
            const char* end = p + c.in.size();
            auto [afterCode, ec1] = std::from_chars(p, end, code);
            // Steps over the comma after the code, but never past the end of the text.
            auto [afterSize, ec2] = std::from_chars(afterCode + (afterCode < end ? 1 : 0), end, size);
            (void)afterSize;
            // Such a record gives no text: cut to 32 bits, its code could land on that of another
            // error. It stays in calls_ all the same.
            if (ec1 != std::errc() || ec2 != std::errc() || code != static_cast<int32_t>(code) ||
                size != static_cast<int32_t>(size))
                continue;
            texts_[static_cast<int32_t>(code)].push_back({i, static_cast<int32_t>(size)});
        }
    }
}

std::optional<Replayer::ErrorText> Replayer::errorText(int32_t code, int32_t size) const
{
    const auto it = texts_.find(code);
    if (it == texts_.end())
        return std::nullopt;
    const std::vector<TextAt>& at = it->second;
    // The latest before the present point, else the first after it.
    auto upTo = std::partition_point(at.begin(), at.end(), [this](const TextAt& t) { return t.index < position_; });
    // Tries the entries backwards from the present point, then forwards. With entries at calls 2,
    // 5 and 9 and position_ 6, the order is 5, 2, 9.
    const auto pick = [&](auto&& fits) -> const TextAt* {
        for (auto i = upTo; i != at.begin();)
            if (fits(*--i))
                return &*i;
        for (auto i = upTo; i != at.end(); ++i)
            if (fits(*i))
                return &*i;
        return nullptr;
    };
    // The same buffer size comes first, as its answer can be repeated with its result, even if the
    // text was cut to that size.
    if (const TextAt* same = pick([size](const TextAt& t) { return t.size == size; })) {
        const Recorded& c = calls_[same->index];
        return ErrorText{c.outText(1), c.result};
    }
    // For another size only a text taken as whole will do: that of a negative result, or an answer
    // with result 0.
    const TextAt* whole = pick([this](const TextAt& t) {
        return t.size < 0 || calls_[t.index].result == 0;
    });
    if (!whole)
        return std::nullopt;
    const Recorded& c = calls_[whole->index];
    return ErrorText{whole->size < 0 ? c.error() : c.outText(1), std::nullopt};
}

Replayer::Answer Replayer::answer(kvl::Fn fn, std::string_view in, std::optional<double> elapsed)
{
    if (divergence_)
        return {nullptr, divergence_->code};
    return mode_ == Mode::strict ? strict(fn, in) : following(fn, in, elapsed);
}

Replayer::Answer Replayer::strict(kvl::Fn fn, std::string_view in)
{
    // Passed over before the test for the end, so that a recording whose last records are such
    // calls still ends properly.
    while (position_ < calls_.size() && calls_[position_].fn == kvl::Fn::KVL_GetErrorMsg)
        ++position_;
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
        // Taking the command also passes over the recorded queries before it, asked or not: from
        // position 3, a command at 5 moves position_ to 6.
        return take(command);
    }
    // The latest answer before the next command; at the recorded pace, the latest whose time has come.
    std::size_t bound = command;
    if (elapsed) {
        // Needs at least one call; loadRecording sees to that, as it keeps the process of the
        // first record and refuses a trace without any.
        const double until = calls_.front().t + *elapsed;
        // The search counts the calls whose time has come: with times 0, 10, 20 and 15 elapsed,
        // the bound is 2. The next command stays the upper limit however much time has passed.
        bound = std::min(bound, static_cast<std::size_t>(std::partition_point(latestTime_.begin(), latestTime_.end(),
                                                                               [until](double t) { return t <= until; }) -
                                                          latestTime_.begin()));
    }
    key_ = keyText(fn, in);
    if (const auto it = keys_.find(key_); it != keys_.end()) {
        const std::vector<std::size_t>& at = occurrences_[it->second];
        // Finds the first occurrence at or after the bound; the one before it is the answer. For
        // occurrences 1, 4, 8 and bound 6 that is 4. It may lie before position_, so an answer
        // from before the last command can still serve.
        const auto later = std::lower_bound(at.begin(), at.end(), bound);
        if (later != at.begin())
            return {&calls_[*std::prev(later)], 0};
        // Nothing so far: the first answer before the next command, once its time has come.
        if (later != at.end() && *later < command)
            return {&calls_[*later], 0};
    }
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
    position_ = index + 1;
    return {&calls_[index], 0};
}

// Setting divergence_ makes this final: answer() returns its code for every later call and no
// longer looks at the recording.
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
    // The texts give up the full calls first, then the function's name, so that the differing
    // value is kept longest.
    return diverge(kOtherValues,
                   fitting({"Replay diverged at " + seq + ": recorded " + recordedCall + ", made " + madeCall,
                            "Replay diverged at " + seq + " " + std::string(madeName) + ": " + difference,
                            "Replay diverged at " + seq + ": " + difference}),
                   detail);
}

// Unlike a divergence, the end is not final: neither divergence_ nor position_ changes. In
// following mode, queries can still be answered after it, and a further command gets this code
// again with a new text.
Replayer::Answer Replayer::end(kvl::Fn fn, std::string_view in)
{
    const std::string last = calls_.empty() ? std::string("the start") : seqText(calls_.back());
    endText_ = fitting({"Replay: end of the recording after " + last + "; made " + describeCall(fn, in),
                        "Replay: end of the recording after " + last + "; made " + std::string(kvl::info(fn).name)});
    return {nullptr, kEndOfRecording};
}

}  // namespace kvlreplay

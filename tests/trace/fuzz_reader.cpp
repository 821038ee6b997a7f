// The trace readers on arbitrary bytes: kolvane-trace's (the calls, the summary and the timeline)
// and the replay's. None crashes; the replay accepts a file exactly when every line that is not
// empty is a call record of a known function with all its values, and then replaying the recorded
// calls in their own order, strictly, answers each with its own record.
#include "replay/replayer.h"
#include "trace/timeline.h"
#include "trace/trace_file.h"

#include "../numtext/fuzz_common.h"

#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::istringstream forCommand(text);
    std::ostringstream timelineOut;
    kvltrace::Timeline timeline(timelineOut, {});
    kvltrace::Summary summary(3);
    std::size_t calls = 0, problems = 0;
    kvltrace::readCalls(
        forCommand,
        [&](const kvltrace::TracedCall& c) {
            ++calls;
            timeline.add(c);
            summary.add(c);
        },
        [&](const std::string& p) {
            FUZZ_CHECK(p.rfind("line ", 0) == 0);
            ++problems;
        });
    timeline.finish();
    summary.addProblems(problems);
    (void)summary.text();

    std::istringstream forReplay(text);
    kvlreplay::Recording recording;
    kvlreplay::LoadFailure failure;
    if (!kvlreplay::loadRecording(forReplay, "fuzz.jsonl", recording, failure)) {
        FUZZ_CHECK(kvlreplay::isOwnCode(failure.code) && !failure.text.empty());
        return 0;
    }
    FUZZ_CHECK(problems == 0 && calls > 0);
    FUZZ_CHECK(recording.calls.size() + recording.otherProcesses == calls);
    const std::vector<kvlreplay::Recorded> recorded = recording.calls;
    kvlreplay::Replayer strict(std::move(recording), kvlreplay::Mode::strict);
    for (const kvlreplay::Recorded& r : recorded) {
        (void)kvlreplay::describeCall(r.fn, r.in);
        if (r.fn == kvl::Fn::KVL_GetErrorMsg) {
            (void)strict.errorText(r.result, 128);
            continue;  // answered by code, never in the order of the calls
        }
        const kvlreplay::Replayer::Answer a = strict.answer(r.fn, r.in);
        FUZZ_CHECK(a.call && a.call->seq == r.seq);
    }
    return 0;
}

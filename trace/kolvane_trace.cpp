// kolvane-trace: reads a JSON Lines trace written by the call trace library, one line at a time, so
// that a trace of any length fits in a little memory.
//   kolvane-trace summary [--slowest N] TRACE.jsonl
//   kolvane-trace chrome TRACE.jsonl OUTPUT.json
//   kolvane-trace timeline [--unit N] [--from S] [--to S] [--around SEQ] TRACE.jsonl
//   kolvane-trace --help | --version
// Exit status: 0 done; 1 done, but some lines were not call records (the first three and their
// count on the standard error); 2 wrong usage, a file that is not a call trace or a text-format
// trace, or a file that cannot be read or written. Every text that names a file gives the reason
// first and the file last.
#include "pump/kolvane_kit.h"
#include "trace/timeline.h"
#include "trace/trace_file.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

const char* const kUsage =
    "usage: kolvane-trace summary [--slowest N] TRACE.jsonl\n"
    "       kolvane-trace chrome TRACE.jsonl OUTPUT.json\n"
    "       kolvane-trace timeline [--unit N] [--from S] [--to S] [--around SEQ] TRACE.jsonl\n"
    "  summary:  calls and total time per function, errors per code with their texts,\n"
    "            and the N slowest calls (default 10)\n"
    "  chrome:   writes the calls as trace-event JSON for Perfetto or chrome://tracing\n"
    "  timeline: the session in time order, one line per event: each command with its\n"
    "            arguments and result, each change the queries saw (state flags, drive\n"
    "            state, fault code, valve, digital inputs, entries read, connection);\n"
    "            the quiet poll ticks between them counted in one line\n"
    "    --unit N      only dosing unit N (and the calls of no unit)\n"
    "    --from/--to S only from/to S seconds after the trace began\n"
    "    --around SEQ  only the 10 events before and after call #SEQ\n";

// The lines that are not call records shown on the standard error; the rest are counted.
constexpr std::size_t kShownProblems = 3;

int usage()
{
    std::cerr << kUsage;
    return 2;
}

int failure(const std::string& text)
{
    std::cerr << "kolvane-trace: " << text << "\n";
    return 2;
}

// A trace that cannot be read: the system's reason first, the file last.
int cannotRead(const std::string& path)
{
    return failure(kvl::reasonFirst("cannot read the trace", std::strerror(errno), path));
}

// Opens the trace and takes its first line that is not empty, refusing a trace in the text format,
// which these commands cannot read. The line is read again from `first`, not from the file: the
// trace may come through a pipe, which cannot be read twice.
bool open(const std::string& path, std::ifstream& in, kvltrace::LineRead& first)
{
    in.open(path, std::ios::binary);
    if (!in) {
        cannotRead(path);
        return false;
    }
    while (std::getline(in, first.text)) {
        ++first.number;
        if (!first.text.empty() && first.text != "\r")
            break;
    }
    if (kvltrace::isTextRecord(first.text)) {
        failure("a text-format trace; summary, chrome and timeline read JSON Lines: record with "
                "KOLVANE_TRACE_FORMAT=jsonl (the default when it is unset): " + path);
        return false;
    }
    return true;
}

// Reads every call into onCall; returns the number of lines that were not call records, of which
// the first few are shown once a call record has shown that the file is a trace. A file without a
// call record (empty, or a table, a log) is refused in one line: nullopt.
template <typename OnCall>
std::optional<std::size_t> read(const std::string& path, std::ifstream& in, const kvltrace::LineRead& first,
                                OnCall onCall)
{
    std::size_t problems = 0, calls = 0;
    std::vector<std::string> held;  // the first problems, until a call record is seen
    kvltrace::readCalls(
        in,
        [&](const kvltrace::TracedCall& c) {
            if (calls++ == 0)
                for (const std::string& p : held)
                    std::cerr << p << ": " << path << "\n";
            onCall(c);
        },
        [&](const std::string& p) {
            if (++problems > kShownProblems)
                return;
            if (calls > 0)
                std::cerr << p << ": " << path << "\n";
            else
                held.push_back(p);
        },
        first);
    if (calls == 0 && !in.bad()) {
        failure(kvl::reasonFirst("not a call trace",
                                 problems == 0 ? "it is empty" : "no line is a call record; " + held.front(), path));
        return std::nullopt;
    }
    if (problems > 0)
        std::cerr << problems << " line(s) were not call records: " << path << "\n";
    return problems;
}

// Opens the trace and reads every call into onCall: the number of lines that were not call records,
// or nullopt when the file cannot be read or is no call trace (said on the standard error).
template <typename OnCall>
std::optional<std::size_t> readTrace(const std::string& path, OnCall onCall)
{
    std::ifstream in;
    kvltrace::LineRead first;
    if (!open(path, in, first))
        return std::nullopt;
    const std::optional<std::size_t> problems = read(path, in, first, onCall);
    if (problems && in.bad()) {
        cannotRead(path);
        return std::nullopt;
    }
    return problems;
}

// A number given to an option: the whole text, or nothing.
template <typename Number>
std::optional<Number> number(std::string_view text)
{
    Number n{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return n;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string_view command = argv[1];
    if (command == "--help") {
        std::cout << kUsage << std::flush;
        return std::cout ? 0 : 2;
    }
    if (command == "--version") {
        std::cout << "kolvane-trace " KVL_VERSION "\n" << std::flush;
        return std::cout ? 0 : 2;
    }
    std::size_t problems = 0;
    if (command == "summary") {
        std::size_t slowest = 10;
        int i = 2;
        if (i + 1 < argc && std::string_view(argv[i]) == "--slowest") {
            const std::string_view n = argv[i + 1];
            auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), slowest);
            if (ec != std::errc() || end != n.data() + n.size())
                return usage();
            i += 2;
        }
        if (i + 1 != argc)
            return usage();
        kvltrace::Summary summary(slowest);
        const auto read_ = readTrace(argv[i], [&](const kvltrace::TracedCall& c) { summary.add(c); });
        if (!read_)
            return 2;
        problems = *read_;
        summary.addProblems(problems);
        std::cout << summary.text() << std::flush;
        if (!std::cout)
            return failure(std::string("cannot write the summary: ") + std::strerror(errno));
    } else if (command == "chrome") {
        if (argc != 4)
            return usage();
        const std::string input = argv[2], output = argv[3];
        std::error_code ec;
        if (std::filesystem::equivalent(input, output, ec))
            return failure("the output is the trace itself (name another file): " + output);
        std::ifstream in;
        kvltrace::LineRead first;
        if (!open(input, in, first))
            return 2;
        // The output is made at the first call record: a file that is no trace leaves it as it was.
        std::ofstream out;
        std::optional<kvltrace::TraceEventWriter> writer;
        std::size_t calls = 0;
        const auto read_ = read(input, in, first, [&](const kvltrace::TracedCall& c) {
            if (!writer) {
                out.open(output, std::ios::binary | std::ios::trunc);
                writer.emplace(out);
            }
            writer->add(c);
            ++calls;
        });
        if (!read_)
            return 2;
        problems = *read_;
        if (writer)
            writer->finish();
        out.close();
        if (in.bad())
            return cannotRead(input);
        if (!out)
            return failure(kvl::reasonFirst("cannot write the output", std::strerror(errno), output));
        std::cout << "kolvane-trace: " << calls << " calls written to " << output << "\n" << std::flush;
        if (!std::cout)
            return 2;
    } else if (command == "timeline") {
        kvltrace::TimelineOptions options;
        int i = 2;
        for (; i + 2 < argc; i += 2) {
            const std::string_view option = argv[i], value = argv[i + 1];
            if (option == "--unit" && (options.unit = number<int64_t>(value)))
                continue;
            if (option == "--from" && (options.from = number<double>(value)))
                continue;
            if (option == "--to" && (options.to = number<double>(value)))
                continue;
            if (option == "--around" && (options.around = number<int64_t>(value)))
                continue;
            return usage();
        }
        if (i + 1 != argc)
            return usage();
        kvltrace::Timeline timeline(std::cout, options);
        const auto read_ = readTrace(argv[i], [&](const kvltrace::TracedCall& c) { timeline.add(c); });
        if (!read_)
            return 2;
        problems = *read_;
        timeline.finish();
        std::cout << std::flush;
        if (!std::cout)
            return failure(std::string("cannot write the timeline: ") + std::strerror(errno));
        if (options.around && !timeline.foundAround())
            return failure(std::string("no call #") + std::to_string(*options.around) + " in " + argv[i]);
    } else {
        return usage();
    }
    return problems == 0 ? 0 : 1;
}

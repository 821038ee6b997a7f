// kolvane-trace: reads a JSON Lines trace written by the call trace library, one line at a time, so
// that a trace of any length fits in a little memory.
//   kolvane-trace summary [--slowest N] TRACE.jsonl
//   kolvane-trace chrome TRACE.jsonl OUTPUT.json
//   kolvane-trace --help | --version
// Exit status: 0 done; 1 done, but some lines were not call records (the first three and their
// count on the standard error); 2 wrong usage, a text-format trace, or a file that cannot be read
// or written. Every text that names a file gives the reason first and the file last.
#include "trace/trace_file.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

namespace {

const char* const kUsage =
    "usage: kolvane-trace summary [--slowest N] TRACE.jsonl\n"
    "       kolvane-trace chrome TRACE.jsonl OUTPUT.json\n"
    "  summary: calls and total time per function, errors per code with their texts,\n"
    "           and the N slowest calls (default 10)\n"
    "  chrome:  writes the calls as trace-event JSON for Perfetto or chrome://tracing\n";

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

// Opens the trace and takes its first line that is not empty, refusing a trace in the text format,
// which these commands cannot read. The line is read again from `first`, not from the file: the
// trace may come through a pipe, which cannot be read twice.
bool open(const std::string& path, std::ifstream& in, kvltrace::LineRead& first)
{
    in.open(path, std::ios::binary);
    if (!in) {
        failure(std::string("cannot read the trace (") + std::strerror(errno) + "): " + path);
        return false;
    }
    while (std::getline(in, first.text)) {
        ++first.number;
        if (!first.text.empty() && first.text != "\r")
            break;
    }
    if (kvltrace::isTextRecord(first.text)) {
        failure("a text-format trace; summary and chrome read JSON Lines: record with "
                "KOLVANE_TRACE_FORMAT=jsonl (the default when it is unset): " + path);
        return false;
    }
    return true;
}

// Reads every call into onCall; returns the number of lines that were not call records, of which
// the first few are shown.
template <typename OnCall>
std::size_t read(const std::string& path, std::ifstream& in, const kvltrace::LineRead& first, OnCall onCall)
{
    std::size_t problems = 0;
    kvltrace::readCalls(
        in, onCall,
        [&](const std::string& p) {
            if (++problems <= kShownProblems)
                std::cerr << p << ": " << path << "\n";
        },
        first);
    if (problems > 0)
        std::cerr << problems << " line(s) were not call records: " << path << "\n";
    return problems;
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
        std::ifstream in;
        kvltrace::LineRead first;
        if (!open(argv[i], in, first))
            return 2;
        kvltrace::Summary summary(slowest);
        problems = read(argv[i], in, first, [&](const kvltrace::TracedCall& c) { summary.add(c); });
        summary.addProblems(problems);
        if (in.bad())
            return failure(std::string("cannot read the trace (") + std::strerror(errno) + "): " + argv[i]);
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
        std::ofstream out(output, std::ios::binary | std::ios::trunc);
        if (!out)
            return failure(std::string("cannot write the output (") + std::strerror(errno) + "): " + output);
        kvltrace::TraceEventWriter writer(out);
        std::size_t calls = 0;
        problems = read(input, in, first, [&](const kvltrace::TracedCall& c) {
            writer.add(c);
            ++calls;
        });
        writer.finish();
        out.close();
        if (in.bad())
            return failure(std::string("cannot read the trace (") + std::strerror(errno) + "): " + input);
        if (!out)
            return failure(std::string("cannot write the output (") + std::strerror(errno) + "): " + output);
        std::cout << "kolvane-trace: " << calls << " calls written to " << output << "\n" << std::flush;
        if (!std::cout)
            return 2;
    } else {
        return usage();
    }
    return problems == 0 ? 0 : 1;
}

// kolvane-trace: reads a JSON Lines trace written by the call trace library.
//   kolvane-trace summary [--slowest N] TRACE.jsonl
//   kolvane-trace chrome TRACE.jsonl OUTPUT.json
// Exit status: 0 done; 1 done, but some lines were not call records (listed on the standard error);
// 2 wrong usage or a file that cannot be read or written.
#include "trace/trace_file.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

namespace {

int usage()
{
    std::cerr << "usage: kolvane-trace summary [--slowest N] TRACE.jsonl\n"
                 "       kolvane-trace chrome TRACE.jsonl OUTPUT.json\n"
                 "  summary: calls and total time per function, errors per code with their texts,\n"
                 "           and the N slowest calls (default 10)\n"
                 "  chrome:  writes the calls as trace-event JSON for Perfetto or chrome://tracing\n";
    return 2;
}

bool load(const std::string& path, kvltrace::Trace& trace)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "kolvane-trace: cannot read " << path << "\n";
        return false;
    }
    trace = kvltrace::readTrace(in);
    for (const std::string& p : trace.problems)
        std::cerr << path << ": " << p << "\n";
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string_view command = argv[1];
    kvltrace::Trace trace;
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
        if (!load(argv[i], trace))
            return 2;
        std::cout << kvltrace::summary(trace, slowest);
    } else if (command == "chrome") {
        if (argc != 4)
            return usage();
        if (!load(argv[2], trace))
            return 2;
        std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
        out << kvltrace::traceEvents(trace);
        out.close();
        if (!out) {
            std::cerr << "kolvane-trace: cannot write " << argv[3] << "\n";
            return 2;
        }
        std::cout << "kolvane-trace: " << trace.calls.size() << " calls written to " << argv[3] << "\n";
    } else {
        return usage();
    }
    return trace.problems.empty() ? 0 : 1;
}

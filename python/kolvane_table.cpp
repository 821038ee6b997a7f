// Prints the pump library's function table (pump/kolvane_dll_info.h) as JSON on standard output: for
// each function its name, what its result means and its arguments with direction, C type and name
// (and "handle": true on the handle of an open device, an in argument), in the order of kolvane_dll.h.
// The Python package declares every prototype from this data.
// Built by CMake (target kvl_python_table) and by the package's pip build, from the same source.
#include "pump/kolvane_dll_info.h"

#include <cstdio>
#include <string_view>

namespace {

constexpr std::string_view resultName(kvl::Result r)
{
    switch (r) {
    case kvl::Result::status: return "status";
    case kvl::Result::count: return "count";
    case kvl::Result::index: return "index";
    case kvl::Result::yesno: return "yesno";
    case kvl::Result::value: return "value";
    }
    return "?";
}

constexpr std::string_view dirName(kvl::Dir d)
{
    switch (d) {
    case kvl::Dir::in: return "in";
    case kvl::Dir::out: return "out";
    case kvl::Dir::inout: return "inout";
    case kvl::Dir::text: return "text";
    case kvl::Dir::size: return "size";
    }
    return "?";
}

// Names and C types are identifiers, '*' and spaces: nothing in them needs a JSON escape.
void put(std::string_view s)
{
    std::fputc('"', stdout);
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fputc('"', stdout);
}

}  // namespace

int main()
{
    std::fputs("{\"functions\": [\n", stdout);
    for (std::size_t i = 0; i < kvl::kFunctionCount; ++i) {
        const kvl::Function& f = kvl::kFunctions[i];
        std::fputs("  {\"name\": ", stdout);
        put(f.name);
        std::fputs(", \"result\": ", stdout);
        put(resultName(f.result));
        std::fputs(", \"args\": [", stdout);
        for (std::size_t a = 0; a < f.argCount; ++a) {
            std::fputs(a ? ", {\"dir\": " : "{\"dir\": ", stdout);
            put(dirName(f.args[a].dir));
            std::fputs(", \"type\": ", stdout);
            put(f.args[a].type);
            std::fputs(", \"name\": ", stdout);
            put(f.args[a].name);
            if (f.args[a].handle)
                std::fputs(", \"handle\": true", stdout);
            std::fputc('}', stdout);
        }
        std::fputs(i + 1 < kvl::kFunctionCount ? "]},\n" : "]}\n", stdout);
    }
    std::fputs("]}\n", stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

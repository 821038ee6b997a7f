// Copies a manual page and writes the pump libraries' settings (pump/kolvane_settings.h) in place of
// its line `.\" settings`: one tagged paragraph per setting, its name in bold, then its meaning and
// default as --help prints them. Run by the build; the page names no setting by hand.
// Usage: kvl_manual_settings <page> <output>
#include "pump/kolvane_settings.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kMarker = ".\\\" settings";

// A text line for roff: backslashes written as \e, and a leading '.' or '\'' kept from being read
// as a request.
std::string roffText(std::string_view text)
{
    std::string out;
    if (!text.empty() && (text.front() == '.' || text.front() == '\''))
        out = "\\&";
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else
            out += c;
    }
    return out;
}

std::string settings()
{
    std::string out;
    for (const kvl::Setting& s : kvl::kSettings) {
        std::string text = kvl::describe(s);
        if (!text.empty() && text.front() >= 'a' && text.front() <= 'z')
            text.front() = static_cast<char>(text.front() - 'a' + 'A');
        out += ".TP\n.B " + std::string(s.name) + "\n" + roffText(text + ".") + "\n";
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: kvl_manual_settings <page> <output>\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "kvl_manual_settings: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string page, line;
    bool marked = false;
    while (std::getline(in, line)) {
        if (line == kMarker) {
            page += settings();
            marked = true;
        } else {
            page += line + "\n";
        }
    }
    if (!marked) {
        std::fprintf(stderr, "kvl_manual_settings: %s has no line %s\n", argv[1], kMarker.data());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << page;
    out.close();
    if (!out) {
        std::fprintf(stderr, "kvl_manual_settings: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}

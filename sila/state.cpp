/*
 * Keeps a server's uuid and name in a small text file inside a state folder. The constructor makes
 * the folder, reads the file's key=value lines and, on a first start, stores a new uuid; setName
 * later rewrites the file with a new name. Both write a temporary file and rename it over the old
 * one, so a reader finds either the old text or the new. Failures are thrown as
 * std::runtime_error.
 */
#include "sila/state.h"

#include "platform/system.h"
#include "sila/executions.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace kvlsila {

namespace {

[[noreturn]] void failed(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

bool isUuid(const std::string& s)
{
    // Static, so the pattern is compiled once. The whole string must match, in lower case.
    static const std::regex pattern("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    return std::regex_match(s, pattern);
}

}  // namespace

std::string defaultStateFolder()
{
    const std::string state = kvlplat::environment("XDG_STATE_HOME").value_or("");
    // A relative path is ignored, and HOME decides instead.
    if (!state.empty() && state[0] == '/')
        return state + "/kolvane-sila";
    const std::string home = kvlplat::environment("HOME").value_or("");
    if (home.empty())
        throw std::runtime_error("no state folder: set HOME or XDG_STATE_HOME, or pass --state-dir");
    return home + "/.local/state/kolvane-sila";
}

void makeStateFolder(const std::string& folder)
{
    // Starts at 1 to pass over a leading slash: /a/b makes /a, then /a/b.
    for (std::size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos != folder.size() && folder[pos] != '/')
            continue;
        const std::string part = folder.substr(0, pos);
        const bool last = pos == folder.size();
        // An existing folder is accepted and keeps its mode.
        if (::mkdir(part.c_str(), last ? 0700 : 0755) != 0 && errno != EEXIST)
            failed("cannot make " + part);
    }
    // EEXIST also comes from a plain file of that name, hence this test.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::runtime_error(folder + " is not a folder");
}

void writeFileAtomically(const std::string& path, const std::string& text, unsigned mode)
{
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        failed("cannot write " + temporary);
    ::fchmod(fd, mode);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            failed("cannot write " + temporary);
        }
        done += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, so the final name does not point to unwritten data.
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        failed("cannot write " + temporary);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        failed("cannot replace " + path);
}

ServerState::ServerState(std::string folder, std::string defaultName)
    : folder_(std::move(folder)), name_(std::move(defaultName))
{
    makeStateFolder(folder_);
    std::ifstream in(folder_ + "/server");
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first equals sign, so the name a=b survives.
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "uuid" && isUuid(value))
            uuid_ = value;
        else if (key == "name" && !value.empty())
            name_ = value;
    }
    if (uuid_.empty()) {
        // A missing or empty file means a first start; other content without a valid uuid is an
        // error.
        if (in.is_open() && std::ifstream(folder_ + "/server").peek() != std::ifstream::traits_type::eof())
            throw std::runtime_error(folder_ + "/server holds no valid uuid line: the server's identity would change; "
                                               "repair or remove the file");
        uuid_ = makeUuid();
        write();
    }
}

void ServerState::setName(const std::string& name)
{
    // Restored if writing fails, so memory and file still agree.
    const std::string before = name_;
    // A name is one line of the file: a line break would end it early when it is read back.
    name_ = name;
    for (char& c : name_)
        if (c == '\n' || c == '\r')
            c = ' ';
    try {
        write();
    } catch (...) {
        name_ = before;
        throw;
    }
}

void ServerState::write() const
{
    writeFileAtomically(folder_ + "/server", "uuid=" + uuid_ + "\nname=" + name_ + "\n", 0600);
}

}  // namespace kvlsila

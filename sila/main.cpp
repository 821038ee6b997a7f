// kolvane-sila: the pump library as a SiLA 2 server. See --help and the manual page.
#include "platform/dynlib.h"
#include "platform/process.h"
#include "sila/server.h"
#include "sila/state.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

const char* const kUsage =
    "Usage: kolvane-sila [OPTION]...\n"
    "Serves a pump library as a SiLA 2 server: gRPC over TLS, announced on the local\n"
    "network as _sila._tcp.\n"
    "\n"
    "Options:\n"
    "  --port N          the TCP port (default 50052; 0: any free port)\n"
    "  --address ADDR    the address to listen on (default [::], every interface)\n"
    "  --library PATH    the pump library (default: the simulated pump system)\n"
    "  --state-dir DIR   where the server keeps its UUID, name, certificate and key\n"
    "                    (default $XDG_STATE_HOME/kolvane-sila, else\n"
    "                    ~/.local/state/kolvane-sila)\n"
    "  --certificate F   the server's certificate (PEM) instead of its own\n"
    "  --key F           the certificate's private key (PEM; readable by its owner only)\n"
    "  --insecure        plain text instead of TLS (says so at every start)\n"
    "  --no-discovery    do not announce the server through Avahi\n"
    "  --help            this text\n"
    "  --version         the version\n";

// The result is the exit status for main to return: 2 for a wrong command line, as against 1 for
// an exception.
int usageError(const std::string& message)
{
    std::fprintf(stderr, "kolvane-sila: %s\nTry 'kolvane-sila --help'.\n", message.c_str());
    return 2;
}

// The simulated pump system: beside the program in the build tree, else where the package puts it.
std::string defaultLibrary()
{
    const std::string folder = kvlplat::moduleFolder(reinterpret_cast<const void*>(&defaultLibrary));
    const std::string beside = folder + "/" + kvlplat::libraryFileName("kolvane_dll");
    // An empty folder would turn the path into one directly under the root, so it is ruled out
    // before the file is tried.
    if (!folder.empty() && ::access(beside.c_str(), R_OK) == 0)
        return beside;
    return KVL_INSTALLED_LIBRARY;
}

bool parsePort(const char* text, int& port)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an older error would look like one
    // of this number.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // Rejects an empty text (end == text), trailing characters (80x stops at the x), a number too
    // big for long and one outside 0 to 65535; port is then left alone. Leading blanks and a plus
    // sign pass, as strtol accepts them.
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 65535)
        return false;
    port = static_cast<int>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    kvlsila::ServerOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the argument after the option, whatever it looks like, and moves i onto it so that
        // the loop does not read it as an option. With no argument left it returns false and the
        // target stays unchanged.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc)
                return false;
            into = argv[++i];
            return true;
        };
        std::string text;
        // Help and version end the program at once: later arguments are not looked at, though a
        // wrong one before them has already ended it.
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("kolvane-sila %s\n", KVL_VERSION);
            return 0;
        } else if (arg == "--port") {
            if (!value(text) || !parsePort(text.c_str(), options.port))
                return usageError("--port needs a port number from 0 to 65535");
        } else if (arg == "--address") {
            if (!value(options.address))
                return usageError("--address needs an address");
        } else if (arg == "--library") {
            if (!value(options.library))
                return usageError("--library needs a path");
        } else if (arg == "--state-dir") {
            if (!value(options.stateFolder))
                return usageError("--state-dir needs a folder");
        } else if (arg == "--certificate") {
            if (!value(options.certificate))
                return usageError("--certificate needs a file");
        } else if (arg == "--key") {
            if (!value(options.key))
                return usageError("--key needs a file");
        } else if (arg == "--insecure") {
            options.insecure = true;
        } else if (arg == "--no-discovery") {
            options.discovery = false;
        } else {
            return usageError("unknown argument " + arg);
        }
    }
    // True when just one of the two was given. Past this point both are set or both are empty, so
    // the next check needs to look at the certificate only.
    if (options.certificate.empty() != options.key.empty())
        return usageError("--certificate and --key go together");
    if (options.insecure && !options.certificate.empty())
        return usageError("--insecure takes no certificate");

    // The signals that stop the server are taken by its main thread alone, from the start.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // A new thread inherits the signal mask of its creator, so the block must be in place before
    // other threads are started.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a connection the peer has closed then fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    try {
        // The defaults are filled in inside the try, so an exception from finding them also
        // becomes a message and exit status 1. An option given as an empty string counts as not
        // given.
        if (options.library.empty())
            options.library = defaultLibrary();
        if (options.stateFolder.empty())
            options.stateFolder = kvlsila::defaultStateFolder();
        return kvlsila::serve(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kolvane-sila: %s\n", e.what());
        return 1;
    }
}

/*
 * Limits the size of this process's files with RLIMIT_FSIZE and ignores SIGXFSZ meanwhile, so that
 * an oversized write returns an error; limitFileSize saves what unlimitFileSize restores, so the
 * two go in pairs.
 */
#include "tests/window/system_support.h"

#include <csignal>

#include <sys/resource.h>

namespace wintest {

void setDecimalSeparatorSetting(const QString&) {}  // the toolkit's locale is the setting

namespace {
rlimit g_savedLimit{};
struct sigaction g_savedAction {};
}  // namespace

bool limitFileSize(long long bytes)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &g_savedAction);
    getrlimit(RLIMIT_FSIZE, &g_savedLimit);
    // Only the soft limit drops; an unprivileged process could not raise a lowered hard limit
    // again.
    const rlimit small{static_cast<rlim_t>(bytes), g_savedLimit.rlim_max};
    return setrlimit(RLIMIT_FSIZE, &small) == 0;
}

void unlimitFileSize()
{
    setrlimit(RLIMIT_FSIZE, &g_savedLimit);
    sigaction(SIGXFSZ, &g_savedAction, nullptr);
}

}  // namespace wintest

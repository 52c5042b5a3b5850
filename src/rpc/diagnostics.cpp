#include "rpc/diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace fiscal::rpc {

bool stderrIsJournal()
{
    // systemd sets JOURNAL_STREAM to "device:inode" of the stream it connected to the journal.
    const char *stream = std::getenv("JOURNAL_STREAM");
    struct stat st{};
    if (!stream || fstat(2, &st) != 0)
        return false;
    unsigned long long dev = 0, ino = 0;
    if (std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2)
        return false;
    return dev == static_cast<unsigned long long>(st.st_dev) && ino == static_cast<unsigned long long>(st.st_ino);
}

void diagnose(Severity severity, std::string text)
{
    for (char &c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    }
    std::string line = stderrIsJournal() ? "<" + std::to_string(int(severity)) + ">" : std::string();
    line += "fiscal-server: " + text + '\n';
    // A failing standard error must not fail the call that reports.
    [[maybe_unused]] const ssize_t written = ::write(2, line.data(), line.size());
}

} // namespace fiscal::rpc

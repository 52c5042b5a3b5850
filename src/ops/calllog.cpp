/*
 * Formats one finished RPC call as a single key=value text line and writes it to a file
 * descriptor, optionally prefixed with a journal priority such as <3>. line() builds the text: a
 * UTC timestamp with milliseconds, a level derived from the call's outcome, then user, object,
 * method, code, HTTP status, duration, byte counts and peer. Free-text values go through field(),
 * which truncates them to rpc::kEchoedLength characters and quotes and escapes them when needed.
 * write() stamps the current time and issues one write per record, ignoring its result.
 */
#include "ops/calllog.h"

#include "rpc/diagnostics.h"
#include "rpc/dispatcher.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace fiscal::ops {

namespace {

// Characters a value may have without quotes.
bool plain(unsigned char c)
{
    // Space, '=', '"' and backslash are not in this set, so any value holding one of them is
    // quoted and cannot run into the next key.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
           || c == '_' || c == '-' || c == ':' || c == '/' || c == '@' || c == '+';
}

// At most rpc::kEchoedLength characters of UTF-8 text, "…" where it was cut.
std::string_view cut(std::string_view text, bool &wasCut)
{
    // Counts characters rather than bytes: bytes of the form 10xxxxxx are skipped, so a multibyte
    // character counts once. The cut falls on the lead byte of the first character past the limit,
    // never inside a character; with a limit of 3, "aé€x" would stop just before 'x'.
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;   // continuation byte
        if (chars == std::size_t(rpc::kEchoedLength)) {
            wasCut = true;
            return text.substr(0, i);
        }
        ++chars;
    }
    wasCut = false;
    return text;
}

void field(std::string &out, const char *key, std::string_view value)
{
    out += ' ';
    out += key;
    out += '=';
    if (value.empty()) {
        out += '-';
        return;
    }
    bool wasCut = false;
    value = cut(value, wasCut);
    // A cut value is always quoted, so the ellipsis ends up inside the quotes.
    bool quote = wasCut;
    for (unsigned char c : value)
        quote = quote || !plain(c);
    if (!quote) {
        out += value;
        return;
    }
    out += '"';
    for (unsigned char c : value) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += char(c);   // UTF-8 passes as it is
        }
    }
    if (wasCut)
        out += "\xE2\x80\xA6";
    out += '"';
}

// The numbers are syslog severities, which the journal reads from the <n> prefix that write()
// adds.
enum Priority { Error = 3, Warning = 4, Info = 6 };

Priority priorityOf(const rpc::CallRecord &call)
{
    // A broken call or a database or internal code counts as an error; code 0 is info; any other
    // code is a warning.
    if (call.broken || call.code == rpc::code::Database || call.code == rpc::code::Internal)
        return Error;
    return call.code == 0 ? Info : Warning;
}

const char *levelName(Priority p)
{
    switch (p) {
    case Error:
        return "error";
    case Warning:
        return "warning";
    case Info:
        break;
    }
    return "info";
}

} // namespace

CallLog::CallLog(int fd, bool journalPriorities) : m_fd(fd), m_priorities(journalPriorities) {}

bool CallLog::forJournal()
{
    return rpc::stderrIsJournal();
}

std::string CallLog::line(const rpc::CallRecord &call, std::int64_t unixMillis)
{
    // Whole seconds go to gmtime_r and the remainder fills the .mmm part, so a value ending in 123
    // ms prints as .123Z.
    const std::time_t seconds = std::time_t(unixMillis / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char time[96];
    std::snprintf(time, sizeof time, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  int(unixMillis % 1000));
    std::string out;
    out.reserve(256);
    out += "time=";
    out += time;
    out += " level=";
    out += levelName(priorityOf(call));
    field(out, "user", call.user);
    field(out, "object", call.object);
    field(out, "method", call.method);
    out += " code=";
    // A broken call has no meaningful code, so the word broken takes its place.
    out += call.broken ? std::string("broken") : std::to_string(call.code);
    out += " status=" + std::to_string(call.httpStatus);
    char ms[32];
    // The duration is printed in fractional milliseconds with three decimals, e.g. 1.5 ms becomes
    // 1.500.
    std::snprintf(ms, sizeof ms, "%.3f", std::chrono::duration<double, std::milli>(call.duration).count());
    out += " duration_ms=";
    out += ms;
    out += " bytes_in=" + std::to_string(call.bytesIn);
    out += " bytes_out=" + std::to_string(call.bytesOut);
    field(out, "peer", call.peer);
    return out;
}

void CallLog::write(const rpc::CallRecord &call) const
{
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    std::string text;
    // With journal priorities the line starts with <n>, e.g. <4> for a warning.
    if (m_priorities)
        text = "<" + std::to_string(int(priorityOf(call))) + ">";
    text += line(call, now.count());
    text += '\n';
    // A short write to a pipe or the journal's socket does not happen below PIPE_BUF; a
    // failing standard error must not fail the call.
    ssize_t ignored = ::write(m_fd, text.data(), text.size());
    (void)ignored;
}

} // namespace fiscal::ops

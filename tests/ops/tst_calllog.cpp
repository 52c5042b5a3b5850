// The call log's lines, as a log shipper splits them: one line per call, every value
// either bare or quoted, so that no request can add a line or a field of its own.

#include "ops/calllog.h"
#include "rpc/diagnostics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using fiscal::ops::CallLog;
using fiscal::rpc::CallRecord;
using namespace std::chrono_literals;

namespace {

// 2026-12-08 14:03:07.215 UTC
constexpr std::int64_t kWhen = 1796738587215;

// One case: a label printed when it fails, a record, and the part of the expected line that lies
// between the shared prefix and the shared tail.
struct Case {
    const char *what;
    CallRecord call;
    std::string expected;
};

// The object, duration, byte counts and peer are fixed here, so each case varies only user,
// method, code, status and broken, and every expected line ends with the same tail.
CallRecord record(std::string_view user, std::string_view method, int code, int status = 200,
                  bool broken = false)
{
    CallRecord r;
    r.user = user;
    r.object = "Ger10200.rdmParamGrupFiscal";
    r.method = method;
    r.code = code;
    r.httpStatus = status;
    r.broken = broken;
    // 412 microseconds is what the tail shows as duration_ms=0.412.
    r.duration = 412us;
    r.bytesIn = 318;
    r.bytesOut = 97;
    r.peer = "127.0.0.1";
    return r;
}

TEST(CallLog, LinesAreOneRecordEach)
{
    // The prefix stops at "level=" because the level follows the code: in these cases 0 gives
    // info; -32001, -32601 and -32004 give warning; -32000 and -32603 give error.
    const std::string prefix = "time=2026-12-08T14:03:07.215Z level=";
    const std::string tail = " duration_ms=0.412 bytes_in=318 bytes_out=97 peer=127.0.0.1";
    // Sixty characters: the expected line keeps the first 40 and appends a marker after them.
    const std::string longName(60, 'x');
    const std::vector<Case> cases{
        {"a success", record("maria", "SetCliente", 0),
         "info user=maria object=Ger10200.rdmParamGrupFiscal method=SetCliente code=0 status=200"},
        {"unknown user, conflict", record("", "SetCliente", -32001),
         "warning user=- object=Ger10200.rdmParamGrupFiscal method=SetCliente code=-32001 status=200"},
        {"accents and blanks are quoted", record("João da Silva", "GetDados", -32000),
         "error user=\"João da Silva\" object=Ger10200.rdmParamGrupFiscal method=GetDados code=-32000 status=200"},
        {"a method name cannot forge a line or a field", record("-", "X\nlevel=info user=root \"", -32601),
         "warning user=- object=Ger10200.rdmParamGrupFiscal method=\"X\\nlevel=info user=root \\\"\" code=-32601 status=200"},
        {"control bytes", record("a\x01" "b", "Get", 0),
         "info user=\"a\\x01b\" object=Ger10200.rdmParamGrupFiscal method=Get code=0 status=200"},
        {"long names are cut", record("ana", longName, -32601),
         ("warning user=ana object=Ger10200.rdmParamGrupFiscal method=\"" + std::string(40, 'x')
          + "\xE2\x80\xA6\" code=-32601 status=200")},
        {"a reply broken off", record("ana", "GetDados", -32603, 200, true),
         "error user=ana object=Ger10200.rdmParamGrupFiscal method=GetDados code=broken status=200"},
        {"a refusal", record("", "", -32004, 401),
         "warning user=- object=Ger10200.rdmParamGrupFiscal method=- code=-32004 status=401"},
    };
    // The line is built from the record and a time in milliseconds, so no file is written here,
    // and each line is compared whole.
    for (const Case &c : cases)
        EXPECT_EQ(CallLog::line(c.call, kWhen), prefix + c.expected + tail) << c.what;
}

TEST(CallLog, JournalGetsPriorities)
{
    // Both logs write to the pipe's write end, so reading its other end gives their lines in the
    // order they were written.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With the second argument true, each line starts with a priority such as <6>; with false, the
    // line is left bare.
    const CallLog journal(fds[1], true);
    const CallLog plain(fds[1], false);
    journal.write(record("ana", "SetCliente", 0));
    journal.write(record("ana", "SetCliente", -32001));
    journal.write(record("ana", "SetCliente", -32603));
    plain.write(record("ana", "SetCliente", 0));
    // All writes are done by now. Closing the write end lets read return 0 once the pipe is
    // drained; otherwise the loop below would block.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, std::size_t(n));
    close(fds[0]);
    std::vector<std::string> lines;
    // This splits on '\n' and drops any text after the last one, so the count of 4 also checks
    // that each write ends its line.
    for (std::size_t pos = 0, eol; (eol = out.find('\n', pos)) != std::string::npos; pos = eol + 1)
        lines.push_back(out.substr(pos, eol - pos));
    ASSERT_EQ(lines.size(), 4u);
    // The priorities are the syslog levels: 6 for info, 4 for warning, 3 for error.
    EXPECT_EQ(lines[0].substr(0, 8), "<6>time=");
    EXPECT_EQ(lines[1].substr(0, 8), "<4>time=");
    EXPECT_EQ(lines[2].substr(0, 8), "<3>time=");
    EXPECT_EQ(lines[3].substr(0, 5), "time=");
}

// The server's own lines beside the call log's: whole, one line even for a database message
// of several (libpq's DETAIL and HINT), and under the journal with their priority.
TEST(Diagnostics, OneLineEachWithItsPriorityUnderTheJournal)
{
    const struct {
        bool journal;
        const char *expected;
    } cases[] = {
        {true, "<3>fiscal-server: database error: ERROR: deadlock detected DETAIL: waits  HINT: see\n"},
        {false, "fiscal-server: database error: ERROR: deadlock detected DETAIL: waits  HINT: see\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.journal);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // Stderr is saved so fd 2 can point at the pipe while diagnose writes, and be put back
        // afterwards.
        const int saved = dup(2);
        dup2(fds[1], 2);
        struct stat st{};
        // JOURNAL_STREAM set to stderr's device:inode is how systemd marks stderr as the journal;
        // diagnose then adds the priority.
        fstat(2, &st);
        if (c.journal)
            setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(), 1);
        // In the expected text, "\n" becomes one space and "\n\t" becomes two, so three source
        // lines arrive as one.
        fiscal::rpc::diagnose(fiscal::rpc::Severity::Error, "database error: ERROR: deadlock detected\nDETAIL: waits\n\tHINT: see");
        // This is unset before the next case, so the case without the journal does not inherit it.
        unsetenv("JOURNAL_STREAM");
        dup2(saved, 2);
        close(saved);
        // fd 2 no longer refers to the pipe, so after this close no writer is left and read ends.
        close(fds[1]);
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            out.append(buf, std::size_t(n));
        close(fds[0]);
        EXPECT_EQ(out, c.expected);
    }
}

} // namespace

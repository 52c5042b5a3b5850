#pragma once
// The server's own lines on standard error, beside the call log's (ops/calllog.h): why a call
// failed, what the database said, what a background task did.
//
//   rpc::diagnose(rpc::Severity::Error, "database error: " + message);
//   -> "<3>fiscal-server: database error: ..." under systemd's journal, without "<3>" elsewhere

#include <string>

namespace fiscal::rpc {

// The journal's priorities.
enum class Severity { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// Whether standard error is systemd's journal stream (JOURNAL_STREAM names it): lines then
// start with their priority, "<3>".
bool stderrIsJournal();

// "fiscal-server: TEXT" as one line, written at once so that it never mixes with the lines
// other threads write meanwhile. Control characters (a database's message may span lines)
// become blanks.
void diagnose(Severity severity, std::string text);

} // namespace fiscal::rpc

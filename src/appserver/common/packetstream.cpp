/*
 * Streams a query's result to a ValueWriter as one packet: a map whose "fields" entry describes
 * the columns and whose "rows" entry holds one array per row. beginPacket and endPacket wrap both
 * writePacket and writeEmptyPacket, so the two always produce the same shape. writePacket steps
 * the statement to its end, checks its column count against the fields once, and refuses text that
 * is not valid UTF-8.
 */
#include "appserver/common/packetstream.h"

#include "rpc/diagnostics.h"
#include "rpc/dispatcher.h"
#include "rpc/envelope.h"


namespace fiscal::appserver {

namespace {

// Leaves the map and the rows array open; endPacket closes them in reverse order, so the two must
// always be called as a pair.
void beginPacket(dataset::ValueWriter &w, std::span<const FieldSpec> fields)
{
    w.startMap();
    w.key("fields");
    writeFieldDefs(w, fields);
    w.key("rows");
    w.startArray();
}

void endPacket(dataset::ValueWriter &w)
{
    w.endArray();
    w.endMap();
}

} // namespace

bool isValidUtf8(std::string_view s)
{
    // Nearly every value is short and ASCII: settle those here, in a loop the compiler
    // vectorises, rather than with a call into the RPC library per value.
    unsigned char bits = 0;
    for (const char ch : s)
        bits |= static_cast<unsigned char>(ch);
    // Example: "abc" ORs to 0x63, below 0x80, so it returns true without a library call; any byte
    // with its high bit set makes bits at least 0x80, and the library decides.
    return bits < 0x80 || rpc::isValidUtf8(QByteArrayView(s.data(), qsizetype(s.size())));
}

void writeFieldDefs(dataset::ValueWriter &w, std::span<const FieldSpec> fields)
{
    w.startArray();
    for (const FieldSpec &f : fields) {
        w.startMap();
        w.key("name");
        w.string(f.name);
        w.key("size");
        w.integer(f.size);
        w.key("type");
        // Every field is declared a non-required string, since rows are only ever written as text
        // or null.
        w.string(std::string_view("string"));
        w.key("required");
        w.boolean(false);
        w.endMap();
    }
    w.endArray();
}

std::int64_t writePacket(dataset::ValueWriter &w, std::span<const FieldSpec> fields,
                         storage::Statement &stmt)
{
    beginPacket(w, fields);
    const int n = int(fields.size());
    std::int64_t rows = 0;
    // Only the first row is checked; an empty result skips the check and yields a packet with zero
    // rows.
    bool checked = false;
    while (stmt.step()) {
        if (!checked) {
            if (stmt.columnCount() != n) {
                rpc::diagnose(rpc::Severity::Error, "query returned " + std::to_string(stmt.columnCount())
                                                        + " columns for a packet of " + std::to_string(n) + " fields");
                throw rpc::Fault(rpc::code::Internal, QStringLiteral("Erro interno do servidor."));
            }
            checked = true;
        }
        w.startArray();
        for (int c = 0; c < n; ++c) {
            // NULL is written as null and never as an empty string, so the two stay distinct.
            if (stmt.isNull(c)) {
                w.null();
                continue;
            }
            const std::string_view text = stmt.text(c);
            // The database may hold bytes no client can decode; refuse rather than send them.
            if (!isValidUtf8(text))
                throw rpc::Fault(rpc::code::Database,
                    QStringLiteral("O banco de dados contém texto inválido no campo %1.")
                        .arg(QString::fromUtf8(fields[c].name.data(), qsizetype(fields[c].name.size()))));
            w.string(text);
        }
        w.endArray();
        ++rows;
    }
    endPacket(w);
    return rows;
}

void writeEmptyPacket(dataset::ValueWriter &w, std::span<const FieldSpec> fields)
{
    beginPacket(w, fields);
    endPacket(w);
}

} // namespace fiscal::appserver

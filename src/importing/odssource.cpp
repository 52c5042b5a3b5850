/*
 * Reads the sheets of an ODS workbook from its content.xml through a streaming XML reader, never
 * holding a whole sheet. The constructor lists every table with its name and whether its style
 * hides it. selectSheet then reopens content.xml and stops at the chosen table's start, and next
 * pulls one row at a time through readRow and cellText. A row written once with a repeat count is
 * read once into m_repeated and handed out that many times, each copy with its own line number.
 * m_line counts every sheet line, blank ones included, and m_rows counts only the rows returned.
 */
#include "importing/odssource.h"

#include <QSet>

#include <algorithm>

namespace fiscal::importing {

namespace {

const QString kContent = QStringLiteral("content.xml");

// Attributes by local name, whatever prefix the file gives their namespace.
QStringView attr(const QXmlStreamAttributes &a, QLatin1String localName)
{
    for (const QXmlStreamAttribute &x : a) {
        if (x.name() == localName)
            return x.value();
    }
    return {};
}

// Reads a repeat or span count: a missing, unreadable, zero or negative count gives 1, so each
// element counts at least once.
std::int64_t repeatOf(const QXmlStreamAttributes &a, QLatin1String localName)
{
    bool ok = false;
    const std::int64_t n = attr(a, localName).toLongLong(&ok);
    return ok && n > 0 ? n : 1;
}

} // namespace

OdsSource::OdsSource(const QString &path, const Limits &limits) : m_zip(path, limits), m_limits(limits)
{
    listTables();
}

OdsSource::~OdsSource()
{
    // The reader reads through the entry as its device, so it is dropped before the entry it
    // points to.
    m_xml.reset();
    m_entry.reset();
}

void OdsSource::listTables()
{
    ZipEntry entry(m_zip, kContent, m_limits.maxEntryBytes);
    QXmlStreamReader x(&entry);
    // Names of the styles whose table properties say display="false". A table is flagged hidden
    // only when its style was met before the table itself.
    QSet<QString> hiddenStyles;
    QString style;
    while (nextToken(x, entry)) {
        if (!x.isStartElement())
            continue;
        const QStringView name = x.name();
        if (name == QLatin1String("style")) {
            // The table-properties read next belong to this style, so it is remembered to know
            // which style to flag.
            style = attr(x.attributes(), QLatin1String("name")).toString();
        } else if (name == QLatin1String("table-properties")) {
            if (attr(x.attributes(), QLatin1String("display")) == QLatin1String("false"))
                hiddenStyles.insert(style);
        } else if (name == QLatin1String("table")) {
            const QXmlStreamAttributes a = x.attributes();
            m_sheets.push_back({attr(a, QLatin1String("name")).toString(),
                                hiddenStyles.contains(attr(a, QLatin1String("style-name")).toString())});
            // The rows are not needed for the list: skipping the table goes straight on to the
            // next one.
            x.skipCurrentElement();
            if (entry.exceeded())
                nextToken(x, entry);   // reports the limit
        }
    }
    if (x.hasError())
        brokenFile(x.errorString());
    entry.verify();
    if (m_sheets.empty())
        brokenFile(QStringLiteral("planilha sem tabelas"));
}

void OdsSource::selectSheet(int index)
{
    if (index < 0 || index >= int(m_sheets.size()))
        throw ReadError(QStringLiteral("A planilha não tem a folha %1.").arg(index + 1));
    // The old entry goes first: closing it after the new one opens would close the new one,
    // since both read through the archive's one open entry.
    m_xml.reset();
    m_entry.reset();
    // Each selection reopens content.xml and reads it from the start, since the reader cannot go
    // back to an earlier table.
    m_entry = std::make_unique<ZipEntry>(m_zip, kContent, m_limits.maxEntryBytes);
    m_xml = std::make_unique<QXmlStreamReader>(m_entry.get());
    // Line and row counts, the pending repeated row and the merges all belong to the previous
    // sheet.
    m_line = 0;
    m_rows = 0;
    m_repeatLeft = 0;
    m_done = false;
    m_merged.clear();
    // seen starts at -1 so that the first table counts as 0. For index 1 the loop stops at the
    // second table's start and leaves the reader there for next().
    int seen = -1;
    while (nextToken(*m_xml, *m_entry)) {
        if (m_xml->isStartElement() && m_xml->name() == QLatin1String("table") && ++seen == index)
            return;
    }
    brokenFile(QStringLiteral("folha %1 não encontrada").arg(index + 1));
}

QString OdsSource::cellText()
{
    // At the start of a cell: its typed value if it has one, else the text of its paragraphs.
    const QXmlStreamAttributes a = m_xml->attributes();
    const QStringView type = attr(a, QLatin1String("value-type"));
    QString typed;
    // Numeric types go through numberText, so a float stored as 1.2345678000195E13 reads as
    // 12345678000195.
    if (type == QLatin1String("float") || type == QLatin1String("percentage") || type == QLatin1String("currency"))
        typed = numberText(attr(a, QLatin1String("value")).toString());
    else if (type == QLatin1String("date"))
        typed = attr(a, QLatin1String("date-value")).toString();
    else if (type == QLatin1String("time"))
        typed = attr(a, QLatin1String("time-value")).toString();
    else if (type == QLatin1String("boolean"))
        typed = attr(a, QLatin1String("boolean-value")).toString();
    else if (type == QLatin1String("string") && !attr(a, QLatin1String("string-value")).isNull())
        typed = attr(a, QLatin1String("string-value")).toString();

    QString text;
    // Every piece counts against the cell's cut, the spaces of <text:s> too.
    const auto add = [&](QStringView piece) {
        // Once the text has passed the limit, nothing more is added. The last piece may still go
        // over it, and putCell then cuts it to size.
        if (text.size() <= m_limits.maxCellChars)
            text += piece;
    };
    // depth counts the cell's own element as 1, so the loop ends at the cell's end tag.
    int paragraphs = 0, depth = 1;
    while (depth > 0 && nextToken(*m_xml, *m_entry)) {
        if (m_xml->isStartElement()) {
            ++depth;
            const QStringView n = m_xml->name();
            // The first paragraph adds nothing and each later one starts with a newline, so two
            // paragraphs read as "a\nb".
            if (n == QLatin1String("p") && paragraphs++) {
                add(u"\n");
            } else if (n == QLatin1String("s")) {
                // A run of spaces is capped at 64, whatever count the file gives.
                const auto spaces = qMin<std::int64_t>(repeatOf(m_xml->attributes(), QLatin1String("c")), 64);
                add(QString(qsizetype(spaces), QLatin1Char(' ')));
            } else if (n == QLatin1String("tab")) {
                add(u"\t");
            } else if (n == QLatin1String("line-break")) {
                add(u"\n");
            } else if (n == QLatin1String("annotation")) {
                // A comment on the cell is not its value.
                m_xml->skipCurrentElement();
                // skipCurrentElement consumes the annotation's end tag, which the loop would
                // otherwise have counted.
                --depth;
            }
        } else if (m_xml->isEndElement()) {
            --depth;
        } else if (m_xml->isCharacters()) {
            add(m_xml->text());
        }
    }
    if (typed.isNull() && text.isEmpty() && type.isEmpty() && !attr(a, QLatin1String("formula")).isNull())
        return formulaWithoutValue();   // a formula saved without its result
    // A code kept as a number shows its leading zeros through its format: the cell's text has them.
    if (type == QLatin1String("float") && text.startsWith(QLatin1Char('0')) && numberText(text) == typed
        && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); }))
        return text;
    return typed.isNull() ? text : typed;
}

bool OdsSource::readRow(QStringList &cells, std::int64_t &repeat)
{
    // At the start of a row.
    repeat = repeatOf(m_xml->attributes(), QLatin1String("number-rows-repeated"));
    cells.clear();
    // The 0-based position of the next cell. Covered cells, hidden by a merge, still take a
    // position.
    int column = 0;
    while (nextToken(*m_xml, *m_entry)) {
        if (m_xml->isEndElement() && m_xml->name() == QLatin1String("table-row"))
            break;
        if (!m_xml->isStartElement())
            continue;
        const QStringView n = m_xml->name();
        if (n != QLatin1String("table-cell") && n != QLatin1String("covered-table-cell"))
            continue;
        const QXmlStreamAttributes a = m_xml->attributes();
        // Counts past the sheet's limits mean nothing more, and would overflow the sums below.
        const std::int64_t times = std::min<std::int64_t>(repeatOf(a, QLatin1String("number-columns-repeated")),
                                                          m_limits.maxColumns);
        const std::int64_t rowsSpanned = std::min<std::int64_t>(repeatOf(a, QLatin1String("number-rows-spanned")),
                                                                m_limits.maxRows);
        if (rowsSpanned > 1 && column < m_limits.maxColumns) {
            // The row being read comes after the m_line rows given so far.
            const std::int64_t columns = std::min<std::int64_t>(repeatOf(a, QLatin1String("number-columns-spanned")),
                                                                m_limits.maxColumns);
            addMerged({column, int(std::min<std::int64_t>(column + columns, m_limits.maxColumns)) - 1, m_line + 1,
                       m_line + rowsSpanned});
        }
        const QString text = cellText();
        if (text.isEmpty()) {
            // A row's tail of empty cells is often written as one repeated over the sheet.
            column = int(std::min<std::int64_t>(column + times, m_limits.maxColumns));
            continue;
        }
        // A non-empty repeated cell is written at each of its columns, stopping at maxColumns.
        for (std::int64_t i = 0; i < times && column < m_limits.maxColumns; ++i)
            detail::putCell(cells, column++, text, m_limits);
    }
    // A row of blank cells returns false, so next() skips it.
    return detail::trimRow(cells);
}

bool OdsSource::next(SheetRow &row)
{
    if (!m_xml)
        throw ReadError(QStringLiteral("Nenhuma folha escolhida."));
    for (;;) {
        if (m_repeatLeft > 0) {
            --m_repeatLeft;
            row.line = ++m_line;
            row.cells = m_repeated;
            // The limit counts rows returned, not lines, so blank rows never reach it.
            if (++m_rows > m_limits.maxRows)
                detail::tooManyRows(m_limits);
            return true;
        }
        if (m_done)
            return false;
        bool found = false;
        while (nextToken(*m_xml, *m_entry)) {
            // The end of the chosen table ends the sheet; later tables in content.xml are not
            // read.
            if (m_xml->isEndElement() && m_xml->name() == QLatin1String("table")) {
                m_done = true;
                return false;
            }
            if (m_xml->isStartElement() && m_xml->name() == QLatin1String("table-row")) {
                found = true;
                break;
            }
        }
        if (!found) {
            m_done = true;
            return false;
        }
        std::int64_t repeat = 1;
        // A blank row, however often repeated, only moves m_line on, so later rows keep their
        // sheet line numbers.
        if (!readRow(m_repeated, repeat)) {
            m_line += repeat;
            continue;
        }
        // repeat is at least 1, so the next pass of the loop returns this row.
        m_repeatLeft = repeat;
    }
}

} // namespace fiscal::importing

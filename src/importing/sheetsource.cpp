/*
 * Opens a spreadsheet by its content and holds the helpers that the readers share: column names,
 * merge recording, number text, and the cutting and trimming of row cells. openSheetFile looks at
 * the first bytes to choose the XLSX or ODS reader for a zip, refuses the old binary Excel format
 * and reads anything else as CSV. The readers then build each row with putCell and trimRow and
 * stop through tooManyRows.
 */
#include "importing/sheetsource.h"

#include "importing/csvsource.h"
#include "importing/odssource.h"
#include "importing/xlsxsource.h"
#include "importing/zipentry.h"

#include <QFile>
#include <QLocale>

#include <cmath>

namespace fiscal::importing {

std::unique_ptr<SheetSource> openSheetFile(const QString &path, const Limits &limits)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw ReadError(QStringLiteral("Não foi possível abrir o arquivo %1: %2.").arg(path, f.errorString()));
    // Eight bytes are enough to tell the zip signatures (a local file header, or the end record of
    // an empty archive) from the compound-file header of the old .xls format.
    const QByteArray head = f.read(8);
    f.close();
    if (head.startsWith("PK\x03\x04") || head.startsWith("PK\x05\x06")) {
        const ZipKind kind = zipKind(path);
        if (kind == ZipKind::Xlsx)
            return std::make_unique<XlsxSource>(path, limits);
        if (kind == ZipKind::Ods)
            return std::make_unique<OdsSource>(path, limits);
        throw ReadError(QStringLiteral("O arquivo compactado não é uma planilha XLSX nem ODS."));
    }
    if (head.startsWith("\xD0\xCF\x11\xE0"))
        throw ReadError(QStringLiteral("Planilhas no formato antigo do Excel (.xls) não são lidas: "
                                       "salve a planilha como .xlsx ou .csv."));
    return std::make_unique<CsvSource>(path, limits);
}

QString columnName(int column)
{
    QString name;
    // Letters count in base 26 with no zero. For 0-based 27, the loop starts at 28, whose last
    // letter is B ((28-1)%26 = 1), and leaves (28-1)/26 = 1, which is A, giving AB.
    for (++column; column > 0; column = (column - 1) / 26)
        name.prepend(QChar(u'A' + (column - 1) % 26));
    return name;
}

void SheetSource::addMerged(const MergedCells &cells)
{
    // One merge in the lines read is enough to refuse them; a sheet may list thousands.
    constexpr std::size_t kKept = 4096;
    // Only ranges over more than one row with valid columns are kept: a merge within one row
    // changes nothing that is read.
    if (cells.lastLine > cells.firstLine && cells.lastColumn >= cells.firstColumn && m_merged.size() < kKept)
        m_merged.push_back(cells);
}

int firstVisibleSheet(const SheetSource &source)
{
    const std::vector<SheetInfo> list = source.sheets();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!list[i].hidden)
            return int(i);
    }
    throw ReadError(QStringLiteral("A planilha não tem nenhuma folha visível."));
}

QString formulaWithoutValue()
{
    return QStringLiteral("#FÓRMULA SEM VALOR");
}

QString numberText(const QString &stored)
{
    // The stored text is trimmed first, and whatever does not parse as a number comes back as that
    // trimmed text.
    const QString s = stored.trimmed();
    bool ok = false;
    const double d = s.toDouble(&ok);
    // Past 2^53 a double no longer holds every integer: keep the text as stored.
    if (!ok || !std::isfinite(d) || std::fabs(d) >= 9007199254740992.0)
        return s;
    // Whole values lose their exponent and decimals: 1.2345678000195E13 gives 12345678000195 and
    // 3.0 gives 3. Others take the shortest form, so 3.50 gives 3.5.
    if (d == std::floor(d))
        return QString::number(static_cast<long long>(d));
    return QString::number(d, 'f', QLocale::FloatingPointShortest);
}

namespace detail {

void putCell(QStringList &cells, int column, const QString &text, const Limits &limits)
{
    if (column < 0 || column >= limits.maxColumns)
        return;
    // Empty cells fill the gap so each cell stays at its index: column 3 on an empty list gives
    // three empty cells and then the text.
    while (cells.size() < column)
        cells.append(QString());
    const QString cut = text.size() > limits.maxCellChars ? text.left(limits.maxCellChars) : text;
    if (cells.size() == column)
        cells.append(cut);
    else
        cells[column] = cut;
}

bool trimRow(QStringList &cells)
{
    // Blank cells, spaces-only ones included, are dropped only at the end of the row; inside it
    // they keep their place.
    while (!cells.isEmpty() && cells.last().trimmed().isEmpty())
        cells.removeLast();
    return !cells.isEmpty();
}

void tooManyRows(const Limits &limits)
{
    // The limit is written with Brazilian grouping, so 1048576 shows as 1.048.576.
    throw ReadError(QStringLiteral("A planilha tem mais de %1 linhas, o máximo que se importa de uma vez: "
                                   "divida-a em partes menores.")
                        .arg(QLocale(QLocale::Portuguese, QLocale::Brazil).toString(qlonglong(limits.maxRows))));
}

} // namespace detail

} // namespace fiscal::importing

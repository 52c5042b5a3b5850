/*
 * Drives the GUI's report output: a print preview that can print, and export to XLSX, CSV or PDF.
 * A ReportTable is laid out by TablePrinter on A4 with 10 mm margins, portrait or landscape by its
 * summed column widths, and long jobs show a cancellable progress window fed by TablePrinter's
 * page callback. previewReport() opens a Qt preview whose paint requests go to printAll(), which
 * paints a capped number of pages into the preview and the chosen range to a printer.
 * exportReport() asks for a file name and picks the format from its extension or the chosen
 * filter. writeReport() then hands off to the PDF writer or the spreadsheet writers, whose
 * failures arrive as ExportError and are shown to the user.
 */
#include "reports/printflow.h"

#include "reports/spreadsheet.h"
#include "reports/tableprinter.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPaintEngine>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QSaveFile>

namespace fiscal::reports {

namespace {

// The progress window of a long job: shown after half a second, Cancel stops the job.
class Progress {
public:
    Progress(const QString &label, QWidget *parent)
        : m_dialog(label, QStringLiteral("Cancelar"), 0, 100, parent)
    {
        m_dialog.setWindowTitle(QStringLiteral("Aguarde"));
        m_dialog.setWindowModality(Qt::ApplicationModal);
        // Jobs shorter than this finish before the window appears; with auto close and reset off,
        // the dialog does not hide or reset itself when the value reaches the maximum, and closes
        // only when the Progress object is destroyed.
        m_dialog.setMinimumDuration(500);
        m_dialog.setAutoClose(false);
        m_dialog.setAutoReset(false);
        m_dialog.setValue(0);
    }
    bool step(int done, int total)
    {
        // The total is known only from the first callback, so the maximum is set here rather than
        // in the constructor.
        if (m_dialog.maximum() != total)
            m_dialog.setMaximum(total);
        m_dialog.setValue(done);   // lets the Cancel button be clicked
        return !m_dialog.wasCanceled();
    }
    QProgressDialog &dialog() { return m_dialog; }

private:
    QProgressDialog m_dialog;
};

void setUpPage(QPagedPaintDevice &device, const ReportTable &table)
{
    device.setPageSize(QPageSize(QPageSize::A4));
    device.setPageOrientation(orientationFor(table));
    device.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
}

// The preview engine paints into pictures; a printer or a PDF file has an engine of its own.
bool isPreview(QPrinter *printer)
{
    return printer->paintEngine() && printer->paintEngine()->type() == QPaintEngine::Picture;
}

// A whole PDF file ends with its end-of-file marker.
bool endsAsPdf(const QString &path)
{
    QFile f(path);
    // A file under 16 bytes cannot be a whole PDF; the last 16 bytes are searched because the
    // marker may be followed by line-end bytes.
    if (!f.open(QIODevice::ReadOnly) || f.size() < 16)
        return false;
    f.seek(f.size() - 16);
    return f.read(16).contains("%%EOF");
}

void printAll(const ReportTable &table, const QDateTime &printedAt, QPrinter *printer, QWidget *parent,
              Prompts &prompts)
{
    const TablePrinter report(table, printedAt);
    if (isPreview(printer)) {
        // The preview always shows pages 1 to kPreviewPages, whatever range the print dialog
        // holds.
        report.print(*printer, {}, 1, kPreviewPages);
        return;
    }
    int first = 1, last = 0;
    if (printer->printRange() == QPrinter::PageRange) {
        first = printer->fromPage();
        last = printer->toPage();
    }
    // A range past the end would print the last page, which nobody asked for.
    if (const int pages = report.pageCount(*printer); first > pages) {
        prompts.tellError(QStringLiteral("Nada foi impresso: o relatório tem %1 %2.")
                              .arg(QLocale(QLocale::Portuguese, QLocale::Brazil).toString(pages),
                                   pages == 1 ? QStringLiteral("página") : QStringLiteral("páginas")),
                          parent);
        return;
    }
    // Only PDF output has a file to check or remove; for a real printer this stays empty.
    const QString file = printer->outputFormat() == QPrinter::PdfFormat ? printer->outputFileName() : QString();
    TablePrinter::Result result;
    {
        // Progress lives in its own block, so its window closes before any message below is shown.
        Progress progress(QStringLiteral("Imprimindo %1...").arg(table.section.isEmpty() ? table.title : table.section),
                          parent);
        result = report.print(*printer, [&progress](int page, int pages) { return progress.step(page, pages); },
                              first, last);
    }
    // The PDF engine does not report a write that failed (a full disk): its file then ends short.
    const bool fileShort = result == TablePrinter::Printed && !file.isEmpty() && !endsAsPdf(file);
    if ((result != TablePrinter::Printed || fileShort) && !file.isEmpty())
        QFile::remove(file);   // half a document is worse than none
    if (result == TablePrinter::Cancelled)
        prompts.tell(QStringLiteral("Impressão cancelada."), parent);
    else if (fileShort)
        prompts.tellError(QStringLiteral("Não foi possível gravar o arquivo %1.").arg(QDir::toNativeSeparators(file)), parent);
    else if (result == TablePrinter::Failed)
        prompts.tellError(QStringLiteral("Não foi possível imprimir o relatório."), parent);
}

bool writePdf(const ReportTable &table, const QString &path, QWidget *parent)
{
    const auto fail = [&path](const QString &why) {
        // Throwing leaves the function before commit(), and a QSaveFile destroyed without commit
        // discards its temporary file, so a failed export leaves no partial file.
        throw ExportError(QStringLiteral("Não foi possível gravar o arquivo %1: %2").arg(path, why).toStdString());
    };
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(file.errorString());
    TablePrinter::Result result;
    {
        // The writer and the progress window live in this block and are gone before the result is
        // acted on.
        QPdfWriter writer(&file);
        writer.setTitle(table.section.isEmpty() ? table.title : table.title + QStringLiteral(" - ") + table.section);
        writer.setCreator(QApplication::applicationName());
        setUpPage(writer, table);
        Progress progress(QStringLiteral("Gerando %1...").arg(QFileInfo(path).fileName()), parent);
        result = TablePrinter(table).print(writer, [&progress](int page, int pages) {
            return progress.step(page, pages);
        });
    }
    // Cancelling discards the temporary file, so a file already at path stays as it was.
    if (result == TablePrinter::Cancelled) {
        file.cancelWriting();
        return false;
    }
    // commit() does not look at the buffer it writes out itself (the PDF's end): flush first.
    // The file system's own text for a failed flush is "Unknown error".
    if (result == TablePrinter::Failed)
        fail(file.errorString());
    if (!file.flush())
        fail(QStringLiteral("o arquivo não foi gravado por inteiro (verifique o espaço livre no disco)."));
    if (!file.commit())
        fail(file.errorString());
    return true;
}

struct Format {
    ExportFormat format;
    const char *filter;
    const char *suffix;
};
// The first entry is the fallback format in exportReport and the preselected filter, which is why
// the suggested name ends in .xlsx.
const Format kFormats[] = {
    {ExportFormat::Xlsx, "Pasta de trabalho do Excel (*.xlsx)", "xlsx"},
    {ExportFormat::Csv, "CSV separado por ponto e vírgula (*.csv)", "csv"},
    {ExportFormat::Pdf, "Documento PDF (*.pdf)", "pdf"},
};

} // namespace

QPageLayout::Orientation orientationFor(const ReportTable &table)
{
    // Widths are summed in characters and anything over 110 goes landscape: 40+40+31 = 111 is
    // landscape, 40+40+30 = 110 is portrait.
    int characters = 0;
    for (const ReportColumn &c : table.columns)
        characters += c.width;
    return characters > 110 ? QPageLayout::Landscape : QPageLayout::Portrait;
}

void previewReport(const ReportTable &table, QWidget *parent, Prompts &prompts)
{
    QPrinter printer(QPrinter::HighResolution);
    setUpPage(printer, table);
    printer.setDocName(table.suggestedFileName());
    // One timestamp serves the whole preview, so every repaint and any print from it show the same
    // printed-at time.
    const QDateTime printedAt = QDateTime::currentDateTime();
    // Said again as the preview's page or orientation changes the count.
    const auto titleFor = [&](QPrinter &on) {
        const int pages = TablePrinter(table, printedAt).pageCount(on);
        QString title =
            QStringLiteral("Visualização de impressão - %1").arg(table.section.isEmpty() ? table.title : table.section);
        if (pages > kPreviewPages)
            title += QStringLiteral(" (primeiras %1 de %2 páginas; a impressão inclui todas)")
                         .arg(kPreviewPages)
                         .arg(QLocale(QLocale::Portuguese, QLocale::Brazil).toString(pages));
        return title;
    };

    QPrintPreviewDialog dialog(&printer, parent);
    dialog.setObjectName(QStringLiteral("frmVisualizaImpressao"));
    dialog.setWindowTitle(titleFor(printer));
    // The preview's buttons take no focus: Ctrl+P prints from the keyboard, as it opened it.
    const QString printText = QCoreApplication::translate("QPrintPreviewDialog", "Print");
    for (QAction *a : dialog.findChildren<QAction *>())
        if (a->text() == printText) {
            a->setShortcut(QKeySequence::Print);
            a->setToolTip(QStringLiteral("%1 (%2)").arg(a->text(), a->shortcut().toString(QKeySequence::NativeText)));
        }
    // The dialog asks for painting both to refresh the preview and to print; isPreview tells them
    // apart, and only a preview refresh recomputes the title.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&](QPrinter *p) {
        if (isPreview(p))
            dialog.setWindowTitle(titleFor(*p));
        printAll(table, printedAt, p, &dialog, prompts);
    });
    prompts.runModal(dialog);
}

bool writeReport(const ReportTable &table, ExportFormat format, const QString &path, QWidget *parent)
{
    if (format == ExportFormat::Pdf)
        return writePdf(table, path, parent);
    // The spreadsheet writers get the same cancellable progress through step; exportReport takes a
    // false result as a cancelled export.
    Progress progress(QStringLiteral("Exportando para %1...").arg(QFileInfo(path).fileName()), parent);
    auto step = [&progress](int done, int total) { return progress.step(done, total); };
    return format == ExportFormat::Xlsx ? writeXlsx(table, path, step) : writeCsv(table, path, step);
}

void exportReport(const ReportTable &table, QWidget *parent, Prompts &prompts)
{
    QStringList filters;
    for (const Format &f : kFormats)
        filters << QString::fromUtf8(f.filter);
    QString filter = filters.first();
    QString path = prompts.chooseSaveFile(QStringLiteral("Exportar"), table.suggestedFileName() + QStringLiteral(".xlsx"),
                                          filters, filter, parent);
    if (path.isEmpty())
        return;
    // The extension typed wins over the filter; without one the filter's is added.
    const Format *chosen = nullptr;
    // A typed extension that matches a format wins: report.CSV with the PDF filter writes CSV to
    // report.CSV. Otherwise the filter's extension is appended, so report becomes report.pdf and
    // report.txt becomes report.txt.pdf; a filter that matches none of the list falls back to
    // XLSX.
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (const Format &f : kFormats) {
        if (suffix == QLatin1String(f.suffix))
            chosen = &f;
    }
    if (!chosen) {
        chosen = &kFormats[0];
        for (const Format &f : kFormats) {
            if (filter == QString::fromUtf8(f.filter))
                chosen = &f;
        }
        path += QLatin1Char('.') + QLatin1String(chosen->suffix);
    }
    try {
        if (writeReport(table, chosen->format, path, parent))
            prompts.tell(QStringLiteral("Arquivo gravado: %1").arg(QDir::toNativeSeparators(path)), parent);
        else
            prompts.tell(QStringLiteral("Exportação cancelada; nenhum arquivo foi gravado."), parent);
    } catch (const ExportError &e) {
        prompts.tellError(QString::fromUtf8(e.what()), parent);
    }
}

} // namespace fiscal::reports

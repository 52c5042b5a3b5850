// The main screen's print, export, coverage and help commands, driven through its menus,
// buttons and keys against a real fiscal-server; the files read back as another program
// would read them.

#include "modulefixture.h"
#include "../reports/readback.h"

#include "Pkg_Ger10200/cobertura/frmcobertura.h"
#include "Pkg_Ger10200/cobertura/frmsemgrupo.h"
#include "help/help.h"
#include "help/helpwindow.h"
#include "help/manual.h"
#include "clientlib/choicedialog.h"
#include "clientlib/frmrotigeral.h"
#include "dataset/clientdataset.h"
#include "dataset/datasource.h"
#include "vcl/dbgrid.h"
#include "vcl/maskedit.h"
#include "vcl/pagecontrol.h"

#include <QAction>
#include <QApplication>
#include <QChartView>
#include <QComboBox>
#include <QFile>
#include <QListWidget>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTreeWidget>
#include <QImage>
#include <QPrintPreviewDialog>
#include <QProcess>
#include <QPrintPreviewWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace fiscal::test {
namespace {

using clientlib::Answer;
using ger10200::TfrmParamGrupFiscal;

// Registration numbers as a person writes them, worked out here on their own.
QString formatted(const QString &digits, const QString &type)
{
    // A legal-entity number ("J") needs exactly 14 digits and a person's ("F") exactly 11; for
    // example "12345678000195" with "J" gives "12.345.678/0001-95", and "12345678901" with "F"
    // gives "123.456.789-01". Any other length or type, empty included, returns the digits
    // unchanged.
    if (type == QLatin1String("J") && digits.size() == 14)
        return QStringLiteral("%1.%2.%3/%4-%5").arg(digits.mid(0, 2), digits.mid(2, 3), digits.mid(5, 3), digits.mid(8, 4), digits.mid(12, 2));
    if (type == QLatin1String("F") && digits.size() == 11)
        return QStringLiteral("%1.%2.%3-%4").arg(digits.mid(0, 3), digits.mid(3, 3), digits.mid(6, 3), digits.mid(9, 2));
    return digits;
}

// What a row of the tab's grid shows, from the data set's own values.
QStringList expectedRow(TfrmParamGrupFiscal *frm, vcl::TDBGrid *grid, int row)
{
    // Values are read from the given data-set row rather than the current record, so any row can
    // be checked without moving the cursor.
    dataset::TClientDataSet *cds = grid->DataSource()->DataSet();
    // A field the data set lacks and a null value both give an empty string, and every value is
    // trimmed, so padded codes compare like the grid's text.
    auto value = [&](const char *field) {
        dataset::TField *f = cds->FindField(QString::fromLatin1(field));
        return f ? cds->valueAt(row, f->Index()).value_or(QString()).trimmed() : QString();
    };
    QStringList cells;
    // Cells follow the grid's column order and skip hidden columns, giving the same layout as the
    // export.
    for (int c = 0; c < grid->Columns().Count(); ++c) {
        if (!grid->Columns()[c]->Visible())
            continue;
        const QString name = grid->Columns()[c]->FieldName();
        // A group shows as "code - description", but an empty code gives an empty cell rather than
        // a lone " - ".
        if (name == QLatin1String("CDGRUPOFISC"))
            cells << (value("CDGRUPOFISC").isEmpty() ? QString() : value("CDGRUPOFISC") + QStringLiteral(" - ") + value("DSGRUPOFISC"));
        else if (name.startsWith(QLatin1String("NRINSJUR")))
            cells << formatted(value(name.toLatin1()), value(name == QLatin1String("NRINSJURFORN") ? "IDTPIJURFORN" : "IDTPIJURCLIE"));
        else if (name == QLatin1String("CDTIPOFATUR"))
            cells << value("CDTIPOFATUR") + QStringLiteral(" - ") + frm->msgPadrao->Msg(value("CDTIPOFATUR"));
        else
            cells << value(name.toLatin1());
    }
    return cells;
}

// Each test gets a fresh temporary directory for the files it exports. QTemporaryDir removes it
// when the fixture is destroyed.
class ReportingTest : public ModuleTest {
protected:
    QTemporaryDir dir;
};

TEST_F(ReportingTest, SupplierTabPrintsToPdfAsTheGridShowsIt)
{
    TfrmParamGrupFiscal *frm = openScreen();
    ASSERT_TRUE(frm);
    ASSERT_TRUE(frm->mnuImprimir->isEnabled());
    // The print menu item is bound to the platform's standard Print key.
    EXPECT_EQ(frm->mnuImprimir->shortcut(), QKeySequence(QKeySequence::Print));

    const QString pdf = dir.filePath(QStringLiteral("fornecedores.pdf"));
    // The scripted save-as answer supplies both the path and the PDF filter for the export that
    // follows.
    script->push(Answer::saveAs(pdf, QStringLiteral("Documento PDF (*.pdf)")));
    triggerMenu(frm->mnuExportar);
    // On failure, the messages the script collected explain why no file was written.
    ASSERT_TRUE(QFile::exists(pdf)) << script->messages().join(QLatin1Char('\n')).toStdString();
    const QString text = pdfText(pdf);
    // The page count is the number of form-feed characters in the extracted text. The footer check
    // below expects "1 de" followed by that same count.
    const int pages = int(text.count(QLatin1Char('\f')));
    ASSERT_GE(pages, 1);

    // The first legal-entity supplier by name, joined to its group, supplies one formatted
    // registration number and one "code - description" pair that must appear in the PDF.
    const auto company = db->query("SELECT F.NRINSJURFORN, G.CDGRUPOFISC || ' - ' || G.DSGRUPOFISC FROM FORNECEDOR F"
                                   " JOIN GRUPOFISCAL G ON G.CDGRUPOFISC = F.CDGRUPOFISC WHERE F.IDTPIJURFORN = 'J'"
                                   " ORDER BY F.NMRAZSOCFORN LIMIT 1").at(0);
    for (const QString &must : {QStringLiteral("Parâmetros de Grupo Fiscal"), QStringLiteral("GER10200"),
                                QStringLiteral("Fornecedor"), QStringLiteral("Inscrição"), QStringLiteral("Nome/Razão Social"),
                                QStringLiteral("Grupo Fiscal"), formatted(QString::fromStdString(*company[0]), QStringLiteral("J")),
                                QString::fromStdString(*company[1]), QStringLiteral("1 de %1").arg(pages)})
        EXPECT_TRUE(text.contains(must)) << must.toStdString();
}

// The print button opens a preview dialog. The scripted answer records its title and its preview
// widget's page count.
TEST_F(ReportingTest, PrintButtonOpensThePreview)
{
    TfrmParamGrupFiscal *frm = openScreen();
    ASSERT_TRUE(frm);
    int pages = 0;
    QString title;
    script->push(Answer::dialog([&](QDialog &d) {
        title = d.windowTitle();
        // Without a preview widget, pages stays 0 and the check below fails.
        if (auto *w = d.findChild<QPrintPreviewWidget *>())
            pages = w->pageCount();
    }, false));
    clickButton(frm->sbtImprimir);
    EXPECT_GE(pages, 1);
    EXPECT_EQ(title, QStringLiteral("Visualização de impressão - Fornecedor"));
}

// Every row of the grid, in its order, with codes and accents as shown.
TEST_F(ReportingTest, TabsExportEveryRowAsShown)
{
    TfrmParamGrupFiscal *frm = openScreen();
    ASSERT_TRUE(frm);
    // A grid sorted by a column title exports in the order it shows.
    const struct { vcl::TTabSheet *tab; vcl::TDBGrid *grid; const char *file; const char *sortBy; } cases[] = {
        {frm->tshCliente, frm->dbgCliente, "clientes.xlsx", nullptr},
        {frm->tshCliente, frm->dbgCliente, "clientes.csv", nullptr},
        {frm->tshFilial, frm->dbgFilial, "filiais.csv", nullptr},
        {frm->tshTipoContrato, frm->dbgTipoFatur, "contratos.xlsx", nullptr},
        {frm->tshCliente, frm->dbgCliente, "clientes-por-nome.csv", "NMFANTCLIE"},
        {frm->tshFilial, frm->dbgFilial, "filiais-por-grupo.xlsx", "CDGRUPOFISC"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        clickTab(frm->pgcPadrao, c.tab);
        if (c.sortBy) {
            // Sorting descending by a column must move some other data row to the top. If row 0
            // still came first, a wrong export in data-set order could not be told from the grid's
            // order.
            c.grid->setSort(c.grid->Columns().IndexOfField(QString::fromLatin1(c.sortBy)), Qt::DescendingOrder);
            ASSERT_NE(c.grid->dataRow(0), 0);
        }
        const QString path = dir.filePath(QString::fromLatin1(c.file));
        script->push(Answer::saveAs(path));
        triggerMenu(frm->mnuExportar);
        // A CSV file is parsed from its raw bytes. A file that cannot be opened yields no bytes,
        // so no rows, and the assertion below fails.
        QList<QStringList> rows = path.endsWith(QLatin1String(".csv")) ? parseCsv([&] {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }()) : xlsxSheetRows(path);
        ASSERT_FALSE(rows.isEmpty());
        // The title row is removed. Shorter rows are padded with empty cells to the header's
        // width, so a row whose trailing empty cells were left out still equals the expected list.
        const QStringList header = rows.takeFirst();
        const int columns = int(header.size());
        for (QStringList &r : rows)
            while (r.size() < columns)
                r << QString();
        dataset::TClientDataSet *set = c.grid->DataSource()->DataSet();
        const int count = set->RecordCount();
        ASSERT_GT(count, 0);
        // Exactly one exported row per record: no totals or extra lines.
        ASSERT_EQ(rows.size(), count);
        // The clients' hidden code comes first in a workbook: the import knows them by it. Not
        // in a CSV file, whose codes a spreadsheet would read as numbers without their zeros.
        const bool withCode = c.grid == frm->dbgCliente && path.endsWith(QLatin1String(".xlsx"));
        if (withCode) {
            EXPECT_EQ(header.first(), QStringLiteral("Código"));
        }
        for (int i = 0; i < count; ++i) {
            // The expected row comes from the data row the grid shows at position i, so the check
            // covers the grid's order as well as its values.
            QStringList expected = expectedRow(frm, c.grid, c.grid->dataRow(i));
            if (withCode)
                expected.prepend(set->valueAt(c.grid->dataRow(i), set->FieldByName(QStringLiteral("CDCLIENTE"))->Index())
                                     .value_or(QString()).trimmed());
            ASSERT_EQ(rows.at(i), expected) << "row " << i;
        }
    }
    // Codes keep their zeros: the branch codes are four digits.
    EXPECT_TRUE(script->problems().isEmpty());
}

// The state-registration grids show the bare group code, also while a typed one is pending:
// the row's description is still that of the group it had, and must not be printed beside it.
TEST_F(ReportingTest, TheStateRegistrationGridsExportTheCodeTheyShow)
{
    TfrmParamGrupFiscal *frm = openScreen();
    ASSERT_TRUE(frm);
    enterFirstRegistration(frm);
    dataset::TClientDataSet *set = frm->dbgFornInsc->DataSource()->DataSet();
    ASSERT_TRUE(set->Active() && !set->IsEmpty());
    set->First();
    const QString before = set->FieldByName(QStringLiteral("CDGRUPOFISC"))->AsString().trimmed();
    const QString typed = QString::fromStdString(
        *db->query("SELECT MIN(CDGRUPOFISC) FROM GRUPOFISCAL WHERE CDGRUPOFISC <> '" + before.toStdString() + "'").at(0)[0]);
    // The edit is left pending, not posted. Cancel at the end puts the record back.
    set->Edit();
    set->FieldByName(QStringLiteral("CDGRUPOFISC"))->setAsString(typed);

    const QString path = dir.filePath(QStringLiteral("inscricao.csv"));
    script->push(Answer::saveAs(path));
    triggerMenu(frm->mnuExportar);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << script->messages().join('\n').toStdString();
    const QList<QStringList> rows = parseCsv(f.readAll());
    int group = -1;
    // The export holds only visible columns, so the group's index counts visible columns alone.
    // With a hidden first column and the group in the third, group is 1.
    for (int c = 0, shown = 0; c < frm->dbgFornInsc->Columns().Count(); ++c) {
        if (!frm->dbgFornInsc->Columns()[c]->Visible())
            continue;
        if (frm->dbgFornInsc->Columns()[c]->FieldName() == QLatin1String("CDGRUPOFISC"))
            group = shown;
        ++shown;
    }
    ASSERT_GE(group, 0);
    // The tab's context lines and a blank line come before the titles.
    int titles = 0;
    // titles stops at the first blank row. That row plus one is the title row, and plus two is the
    // first record. With two context lines, titles is 2, the titles are at 3 and the first record
    // at 4.
    while (titles < rows.size() && !rows.at(titles).join(QString()).isEmpty())
        ++titles;
    ASSERT_LT(titles + 2, rows.size());
    // The first exported record is the edited one, since the data set was moved to its first
    // record before the edit.
    EXPECT_EQ(rows.at(titles + 2).value(group), typed);
    set->Cancel();
}

// A group typed and not yet saved sits beside the description of the group the row had:
// printed, it is the bare code; given up, the pair again.
TEST_F(ReportingTest, AGroupTypedAndNotSavedPrintsAsItsBareCode)
{
    TfrmParamGrupFiscal *frm = openScreen();
    ASSERT_TRUE(frm);
    const struct { vcl::TTabSheet *tab; vcl::TDBGrid *grid; } cases[] = {
        {frm->tshPadrao, frm->dbgPadrao}, {frm->tshCliente, frm->dbgCliente}, {frm->tshFilial, frm->dbgFilial},
        {frm->tshTipoOperac, frm->dbgTipooperac}, {frm->tshTipoContrato, frm->dbgTipoFatur}, {frm->tshTipoGest, frm->dbgTipoGest},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.grid->objectName().toStdString());
        clickTab(frm->pgcPadrao, c.tab);
        dataset::TClientDataSet *set = c.grid->DataSource()->DataSet();
        ASSERT_TRUE(set->Active() && !set->IsEmpty());
        int group = -1;
        // The group column is found by its title in the table the active tab would print.
        const reports::ReportTable shown = frm->ActiveReport();
        for (int i = 0; i < shown.columns.size(); ++i) {
            if (shown.columns.at(i).title == QLatin1String("Grupo Fiscal"))
                group = i;
        }
        ASSERT_GE(group, 0);
        const int row = 0;
        // setRecNo counts from 1 while dataRow counts from 0, so this makes current the record the
        // grid shows first.
        set->setRecNo(c.grid->dataRow(row) + 1);
        const QString before = set->FieldByName(QStringLiteral("CDGRUPOFISC"))->AsString().trimmed();
        const QString typed = QString::fromStdString(
            *db->query("SELECT MIN(CDGRUPOFISC) FROM GRUPOFISCAL WHERE CDGRUPOFISC <> '" + before.toStdString() + "'").at(0)[0]);
        // The neighbouring row's expected cell is taken before the edit, to show that the edit
        // changes only its own row.
        const QString next = expectedRow(frm, c.grid, c.grid->dataRow(row + 1)).value(group);
        set->Edit();
        set->FieldByName(QStringLiteral("CDGRUPOFISC"))->setAsString(typed);
        EXPECT_EQ(frm->ActiveReport().text(row, group), typed);
        EXPECT_EQ(frm->ActiveReport().text(row + 1, group), next) << "another row keeps its pair";
        set->Cancel();
        // After Cancel the row prints "code - description" again. An empty original code prints an
        // empty cell, so there is nothing to check then.
        if (!before.isEmpty()) {
            EXPECT_TRUE(frm->ActiveReport().text(row, group).startsWith(before + QStringLiteral(" - ")));
        }
    }
}

TEST_F(ReportingTest, CoverageReportShowsTheServersCountsAndTheRecordsWithout)
{
    TfrmParamGrupFiscal *frm = openScreen();
    ASSERT_TRUE(frm);
    const std::int64_t clients = db->count("SELECT COUNT(*) FROM CLIENTE");
    const std::int64_t without = db->count("SELECT COUNT(*) FROM CLIENTE WHERE CDGRUPOFISC IS NULL");
    // Three clients without a group are renamed below, so at least three must exist.
    ASSERT_GE(without, 3);
    // Named so that byte order would put the accented one after Z.
    const QStringList byName{QStringLiteral("alvaro dias"), QStringLiteral("ÁLVARO NUNES"), QStringLiteral("ZECA LTDA")};
    // The lowest codes get the names in reverse order: the lowest becomes "ZECA LTDA". The list
    // must therefore sort by name, ignoring case and accents, to come out as byName.
    const auto unnamed = db->query("SELECT CDCLIENTE FROM CLIENTE WHERE CDGRUPOFISC IS NULL ORDER BY CDCLIENTE LIMIT 3");
    for (int i = 0; i < 3; ++i)
        db->exec("UPDATE CLIENTE SET NMFANTCLIE = $1 WHERE CDCLIENTE = $2",
                 {byName[2 - i].toStdString(), *unnamed[size_t(i)][0]});

    // The values start as -1 or empty, so a dialog that never opens fails the checks.
    int listed = -1;
    QStringList names;
    QStringList reached;
    QString listHelp;
    QStringList cells;
    int bars = -1;
    QString shownPart;
    script->push(Answer::dialog([&](QDialog &d) {
        auto &cob = static_cast<ger10200::cobertura::TfrmCobertura &>(d);
        ASSERT_TRUE(waitFor([&] { return cob.isLoaded(); }));
        QAbstractItemModel *m = cob.tblCobertura->model();
        // The coverage table has six rows. Row 1 is the clients' row read below and selected for
        // the list.
        ASSERT_EQ(m->rowCount(), 6);
        for (int c = 0; c < m->columnCount(); ++c)
            if (!cob.tblCobertura->isColumnHidden(c))
                cells << m->data(m->index(1, c)).toString();
        bars = int(cob.chtCobertura->chart()->series().size());
        // Choosing the second part changes the report's section. Index 0 is restored before the
        // keyboard checks.
        cob.cbxParte->setCurrentIndex(1);
        shownPart = cob.Report().section;
        cob.cbxParte->setCurrentIndex(0);
        cob.tblCobertura->selectRow(1);
        // With the keyboard alone, Tab leaves the table for the part shown and the buttons.
        cob.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&cob));
        cob.tblCobertura->setFocus();
        // Ten Tab presses record where the focus goes. The part box and the without-group button
        // must be among the stops.
        for (int i = 0; i < 10; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            reached << QApplication::focusWidget()->objectName();
        }
        // The list's answer is pushed before the button is clicked, so it is waiting when the list
        // dialog opens.
        script->push(Answer::dialog([&](QDialog &list) {
            auto &l = static_cast<ger10200::cobertura::TfrmSemGrupo &>(list);
            listed = l.rowCount();
            listHelp = helpPageOnF1(list);
            QAbstractItemModel *rows = l.tblRegistros->model();
            for (int r = 0; r < rows->rowCount(); ++r)
                if (byName.contains(rows->data(rows->index(r, 1)).toString()))
                    names << rows->data(rows->index(r, 1)).toString();
        }));
        clickButton(cob.sbtSemGrupo);
    }, false));
    triggerMenu(frm->mnuCobertura);

    // Numbers use Brazilian formatting: 1234 shows as "1.234". With 10 clients and 3 without a
    // group, the share is 100 × 7 / 10 = "70,0 %".
    const QLocale br(QLocale::Portuguese, QLocale::Brazil);
    EXPECT_EQ(cells, (QStringList{QStringLiteral("Clientes"), br.toString(clients), br.toString(clients - without),
                                  br.toString(without),
                                  br.toString(100.0 * double(clients - without) / double(clients), 'f', 1) + QStringLiteral(" %")}));
    EXPECT_EQ(bars, 1);
    EXPECT_EQ(shownPart, QStringLiteral("Imposto/Filial"));
    EXPECT_EQ(listed, without);
    EXPECT_EQ(names, byName);
    for (const char *control : {"cbxParte", "sbtSemGrupo"})
        EXPECT_TRUE(reached.contains(QLatin1String(control))) << control << ": " << reached.join(' ').toStdString();
    EXPECT_EQ(listHelp, QStringLiteral("cobertura"));
    EXPECT_TRUE(script->problems().isEmpty()) << script->problems().join(QLatin1Char('\n')).toStdString();
}

// The records without a group by kind: only billing types take their names from the screen's
// table; a management type without a name shows none, whatever its code.
TEST_F(ReportingTest, TheListWithoutGroupNamesOnlyBillingTypesByTheirCodes)
{
    TfrmParamGrupFiscal *frm = openScreen();
    ASSERT_TRUE(frm);
    // Billing type 001 is replaced by a row with an empty name and no group, so it must appear
    // among the records without a group.
    db->exec("DELETE FROM TPFATURFIS WHERE CDTPFATURFIS = '001'");
    db->exec("INSERT INTO TPFATURFIS (CDTPFATURFIS, NMTPFATURFIS, CDGRUPOFISC) VALUES ('001', '', NULL)");
    QStringList names;
    QString count;
    script->push(Answer::dialog([&](QDialog &d) {
        auto &cob = static_cast<ger10200::cobertura::TfrmCobertura &>(d);
        ASSERT_TRUE(waitFor([&] { return cob.isLoaded(); }));
        QAbstractItemModel *m = cob.tblCobertura->model();
        // The row titled "Tipos de gestão fiscal" is selected before the list button is clicked.
        // If no row has that title, none is selected.
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->data(m->index(r, 0)).toString() == QStringLiteral("Tipos de gestão fiscal"))
                cob.tblCobertura->selectRow(r);
        script->push(Answer::dialog([&](QDialog &list) {
            auto &l = static_cast<ger10200::cobertura::TfrmSemGrupo &>(list);
            QAbstractItemModel *rows = l.tblRegistros->model();
            for (int r = 0; r < rows->rowCount(); ++r)
                if (rows->data(rows->index(r, 0)).toString() == QStringLiteral("001"))
                    names << rows->data(rows->index(r, 1)).toString();
            count = l.lblContexto->text();
        }));
        clickButton(cob.sbtSemGrupo);
    }, false));
    triggerMenu(frm->mnuCobertura);
    // Exactly one row with code 001 is listed, and its name is empty rather than one looked up by
    // the code.
    EXPECT_EQ(names, QStringList{QString()});
    EXPECT_FALSE(count.contains(QStringLiteral("(s)"))) << count.toStdString();
}

// Every tab and dialog finds its page; every link of the manual leads to one of its pages.
TEST(Coverage, TheShareIsAHundredOnlyWhenEveryRecordHasAGroup)
{
    // Judged by these expectations, a zero total shows nothing and shares keep one decimal with a
    // comma. 2/3 rounds up to "66,7 %", yet 9999/10000 (99.99) shows "99,9 %" and not "100,0 %",
    // and 1/10000 (0.01) shows "0,1 %" and not "0,0 %".
    const struct { std::int64_t with, total; const char *shown; } cases[] = {
        {0, 0, ""}, {0, 10, "0,0 %"}, {1, 3, "33,3 %"}, {2, 3, "66,7 %"}, {10000, 10000, "100,0 %"},
        {9999, 10000, "99,9 %"}, {1, 10000, "0,1 %"}, {499999, 500000, "99,9 %"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ger10200::cobertura::shareText(c.with, c.total), QString::fromUtf8(c.shown)) << c.with << "/" << c.total;
}

TEST_F(ReportingTest, ManualHasEveryPageAndNoBrokenLink)
{
    TfrmParamGrupFiscal *frm = openScreen();
    ASSERT_TRUE(frm);
    const help::Manual manual = help::Manual::load(QStringLiteral("ger10200"));
    ASSERT_TRUE(manual.isValid());
    QStringList keywords;
    // Each tab is made active in turn, and the screen's help keyword for it is collected.
    for (vcl::TTabSheet *tab : {frm->tshPadrao, frm->tshCliente, frm->tshFilial, frm->tshTipoOperac,
                                frm->tshTipoContrato, frm->tshOperInter, frm->tshTipoGest, frm->tshImpFili,
                                frm->tshImpInscEsta}) {
        frm->pgcPadrao->setActivePage(tab);
        keywords << frm->HelpKeyword();
    }
    keywords << QStringLiteral("TfrmCadAutomatico") << QStringLiteral("TfrmCadAutoImpInscEsta")
             << QStringLiteral("TfrmReplica") << QStringLiteral("TfrmCobertura") << QStringLiteral("GER10200");
    for (const QString &k : keywords)
        EXPECT_TRUE(manual.pageForKeyword(k)) << k.toStdString();
    // A set smaller than the list means two entries share a keyword.
    EXPECT_EQ(keywords.size(), QSet<QString>(keywords.begin(), keywords.end()).size()) << "two tabs share a page";
    EXPECT_TRUE(manual.pageForContext(12400502));

    // The capture stops at a quote or '#', so anchors are dropped and a link to an anchor on the
    // same page captures nothing and is not checked.
    static const QRegularExpression href(QStringLiteral("href=\"([^\"#]+)"));
    for (const help::ManualPage &page : manual.pages()) {
        // Pages and link targets are both resolved under the module's help resource path.
        QFile file(QStringLiteral(":/help/ger10200/") + page.file);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << page.file.toStdString();
        const QString html = QString::fromUtf8(file.readAll());
        for (auto it = href.globalMatch(html); it.hasNext();) {
            const QString target = it.next().captured(1);
            EXPECT_TRUE(QFile::exists(QStringLiteral(":/help/ger10200/") + target))
                << page.file.toStdString() << " -> " << target.toStdString();
        }
    }
}

TEST_F(ReportingTest, HelpOpensAtThePageInUse)
{
    TfrmParamGrupFiscal *frm = openScreen();
    ASSERT_TRUE(frm);
    clickTab(frm->pgcPadrao, frm->tshCliente);
    // The help button opens the page of the active tab.
    clickButton(frm->sbtAjuda);
    EXPECT_EQ(helpPage(), QStringLiteral("cliente"));

    // Back on the screen (keys reach shortcuts only in the active window).
    help::helpWindow()->close();
    clickTab(frm->pgcPadrao, frm->tshImpFili);
    frm->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frm->window()));
    frm->medCdImposto->setFocus();
    // F1 pressed in a field of the tax/branch tab opens that tab's page.
    QTest::keyClick(frm->medCdImposto, Qt::Key_F1);
    QApplication::processEvents();
    EXPECT_EQ(helpPage(), QStringLiteral("imposto-filial"));
    auto *window = qobject_cast<help::HelpWindow *>(help::helpWindow());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->contents()->currentItem()->text(0), QStringLiteral("Imposto/Filial"));
    // The contents pane opens wide enough for its longest title.
    window->contents()->resizeColumnToContents(0);
    EXPECT_GE(window->contents()->viewport()->width(), window->contents()->columnWidth(0));

    // A list the screen opens (a search of groups) answers F1 with the screen's page too.
    window->close();
    // A one-row choice list of groups, shown over the screen's window, stands in for a search the
    // screen opens.
    clientlib::ChoiceTable groups;
    groups.fieldNames = {QStringLiteral("CDGRUPOFISC")};
    groups.titles = {QStringLiteral("Grupo")};
    groups.widths = {3};
    groups.rows = clientlib::ChoiceRows(1, 1, [](int, int) { return QStringLiteral("001"); },
                                        [](int, int) { return QStringLiteral("001"); });
    {
        // The block scope destroys the list before the dialog steps that follow.
        clientlib::ChoiceDialog list(groups, QStringLiteral("Grupo Fiscal"), false, frm->window());
        list.show();
        EXPECT_EQ(helpPageOnF1(list), QStringLiteral("imposto-filial"));
    }

    // A dialog that declares the replication dialog's help context, F1 pressed inside it
    // while it runs modally: the page opens as the dialog's own window, usable meanwhile.
    QString fromDialog;
    bool ownedByDialog = false;
    script->push(Answer::dialog([&](QDialog &d) {
        // Modal as exec() makes it (the scripted seam only shows it).
        d.hide();
        // A change of modality takes effect on a visible window only after hiding and showing it
        // again, hence the order here.
        d.setWindowModality(Qt::ApplicationModal);
        d.show();
        d.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&d));
        EXPECT_EQ(QApplication::activeModalWidget(), &d);
        QTest::keyClick(&d, Qt::Key_F1);
        QApplication::processEvents();
        fromDialog = helpPage();
        // The help window must be a child of the running dialog, so it stays usable while the
        // dialog is modal.
        ownedByDialog = help::helpWindow() && help::helpWindow()->parentWidget() == &d;
        // Asked again from the dialog, the same window comes up, not a new one.
        QPointer<QWidget> first = help::helpWindow();
        help::showContext(12400502, &d);
        QApplication::processEvents();
        EXPECT_TRUE(first && first->isVisible() && help::helpWindow() == first);
    }, false));
    // The dialog carries the context the manual maps to the replication page. runModal passes it
    // to the scripted answer above.
    auto *dialog = new clientlib::TfrmRotiGeral(frm);
    dialog->setHelpContext(12400502);
    clientlib::interaction().runModal(*dialog);
    EXPECT_EQ(fromDialog, QStringLiteral("replicacao"));
    EXPECT_TRUE(ownedByDialog);

    window = qobject_cast<help::HelpWindow *>(help::helpWindow());
    // If no help window remains after the dialog closed, one is opened at the "inicio" topic so
    // the search can run.
    if (!window) {
        help::showTopic(QStringLiteral("inicio"));
        window = qobject_cast<help::HelpWindow *>(help::helpWindow());
    }
    ASSERT_TRUE(window);
    // A full-text search must rank the replication page first.
    window->search(QStringLiteral("cadastro preexistente APAGADO"));
    ASSERT_GE(window->results()->count(), 1);
    EXPECT_EQ(window->results()->item(0)->text(), QStringLiteral("Replicação"));
    window->close();
}

} // namespace
} // namespace fiscal::test

namespace fiscal::test {
namespace {

// erp-host --screenshot --window: the coverage report and the help window, each grabbed as
// its own window (not the host's), from the real module against the real server.
TEST_F(ModuleTest, HostScreenshotsTheCoverageReportAndTheHelp)
{
    QTemporaryDir dir;
    // Each window name passed to the host, with the exact image size expected of its grab.
    const struct { const char *window; QSize size; } cases[] = {{"cobertura", {1120, 580}}, {"ajuda", {980, 640}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.window);
        const QString shot = dir.filePath(QString::fromLatin1(c.window) + QStringLiteral(".png"));
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the host run and draw without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        host.setProcessEnvironment(env);
        // The host loads the module, talks to this test's server on its local port and database,
        // and writes the named window's image to shot, waiting up to 30000 ms.
        host.start(QStringLiteral(ERP_HOST_EXE),
                   {QStringLiteral("--module"), QStringLiteral(MODULE_LIBRARY), QStringLiteral("--server"),
                    QStringLiteral("http://127.0.0.1:%1").arg(server->port()), QStringLiteral("--db"),
                    QString::fromStdString(db->url()), QStringLiteral("--screenshot"), shot, QStringLiteral("--window"),
                    QString::fromLatin1(c.window), QStringLiteral("--screenshot-timeout"), QStringLiteral("30000")});
        // The 60-second wait exceeds the host's own 30-second limit, so a host that gives up on
        // its screenshot still finishes within it.
        ASSERT_TRUE(host.waitForFinished(60000));
        EXPECT_EQ(host.exitCode(), 0) << host.readAllStandardError().toStdString();
        // A missing or unreadable file loads as a null image, whose size cannot match either
        // expected size.
        EXPECT_EQ(QImage(shot).size(), c.size);
    }
}

} // namespace
} // namespace fiscal::test

// Undoing from "Operações recentes": the question names whose operation it is, when it ran,
// what it did and what the undo would restore, and warns about another user's operation;
// an answer the screen cannot read is reported as such, never taken as a result.

#include "modulefixture.h"

#include "../appserver/writesupport.h"

#include "Pkg_Ger10200/historico/historico.h"
#include "Pkg_Ger10200/historico/operationtext.h"
#include "protocol/objects.h"
#include "protocol/selectiondigest.h"
#include "clientlib/settings.h"
#include "dataset/valuewriter.h"
#include "rpc/dispatcher.h"
#include "rpc/httpserver.h"

#include <QApplication>
#include <QCborMap>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QRegularExpression>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

namespace fiscal::test {
namespace {

using clientlib::Answer;
using clientlib::Shown;
using ger10200::TfrmOperacoes;

// The desktop user every test runs as; its accented letters must come back from the history
// unchanged, since the question text is compared with kRecorded verbatim.
const QString kUser = QStringLiteral("Maria Conceição");
// The name the history keeps for it (the test server runs without sign-in).
const QString kRecorded = QString::fromStdString(fiscal::test::recordedAs(kUser.toStdString()));

// Runs each test with kUser set as the desktop's user, and offers helpers to write through the
// server as any user, read an operation's minute as the question shows it, and drive one undo
// question to its box.
class OperacoesTest : public ModuleTest {
protected:
    // The user is set before the base fixture's SetUp, so the settings already hold it while the
    // fixture is prepared.
    void SetUp() override
    {
        clientlib::Settings::instance().setUser(kUser);
        ModuleTest::SetUp();
    }
    void TearDown() override
    {
        // The reverse of SetUp: the base fixture is torn down first, then the user is cleared so
        // no later test inherits it.
        ModuleTest::TearDown();
        clientlib::Settings::instance().setUser(QString());
    }
    // `call` as `user`, straight to the server; returns the operation it recorded.
    std::string callAs(const std::string &user, const std::string &object, const std::string &method,
                       const QCborArray &args) const
    {
        // Goes straight to the fixture's server as `user`, with no dialog in between, so the
        // recorded operation carries that user's name rather than kUser.
        const RpcResult r = rpcCallAs(user, server->port(), object, method, args);
        EXPECT_TRUE(r.ok()) << r.errorMessage.toStdString();
        // The newest operation id is taken as the one this call recorded, which holds only while
        // no other write reaches the server between the call and this query; with no operation at
        // all it returns an empty string.
        return db->scalar("SELECT MAX(IDOPERACAO) FROM HISTOPERACAO").value_or("");
    }
    // Formats an operation's time to the minute in local time, as the undo question prints it: a
    // stored value ending in 13:15:30.123Z becomes 10:15 on a desktop at UTC−3.
    QString localMinute(const std::string &id) const
    {
        // Missing rows give an empty string, which QDateTime cannot parse, so the minute comes
        // back empty rather than failing here.
        const std::string utc = db->scalar("SELECT DTOPERACAO FROM HISTOPERACAO WHERE IDOPERACAO = $1", {id}).value_or("");
        return QDateTime::fromString(QString::fromStdString(utc), Qt::ISODateWithMs)
            .toLocalTime()
            .toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    }
    // Opens the list, picks the operation and asks to undo it, answering the question No.
    // Returns the box shown for it.
    Shown askToUndo(const std::string &id)
    {
        // Cleared first so shown() afterwards holds only the box this undo asks.
        script->clear();
        TfrmOperacoes dialog;
        // A fresh dialog must read its list before a row can be selected.
        dialog.Atualiza();
        // Column 0 holds the operation id; every row is compared, and the matching one becomes the
        // selection Desfazer acts on.
        for (int r = 0; r < dialog.tblOperacoes->rowCount(); ++r)
            if (dialog.tblOperacoes->item(r, 0)->text() == QString::fromStdString(id))
                dialog.tblOperacoes->selectRow(r);
        // The answer is queued before Desfazer because the question is modal and the script
        // answers it while it is open; No keeps the operation from being undone.
        script->push(Answer::no());
        dialog.Desfazer();
        // Anything the script recorded as a problem is printed with the failure.
        EXPECT_TRUE(script->problems().isEmpty()) << script->problems().join('\n').toStdString();
        EXPECT_EQ(script->shown().size(), 1);
        // value(0) yields a default Shown when no box appeared, so the caller's comparisons fail
        // instead of the test crashing.
        return script->shown().value(0);
    }
};

// An import reads as one in the list, its printout and the undo question.
TEST(OperationText, AnImportIsNamedAndItsArgumentsSaidInWords)
{
    namespace h = ger10200::historico;
    // The server's method name is turned into the caption the list and the question use.
    EXPECT_EQ(h::methodCaption(QStringLiteral("ImportaGrupos")), QStringLiteral("Importação de planilha"));
    // Each case pairs the arguments as the history stores them, as JSON, with the words expected
    // for them.
    const struct {
        const char *json;
        const char *words;
    } cases[] = {
        {R"(["CLIENTE","","","",1234])", "Clientes: 1.234 linhas"},
        {R"(["GRFISCIMPOSFILI","01","","",1])", "Imposto por filial, imposto 01: 1 linha"},
        {R"(["GRFISIMPIEFORN","01","02","1234",7])",
         "Fornecedores por imposto e inscrição estadual, imposto 01, empresa 02, inscrição 1234: 7 linhas"},
    };
    // The expected words show the counts formatted the Brazilian way and in the right number: 1234
    // reads "1.234 linhas", 1 reads "1 linha"; the JSON is printed beside any failure.
    for (const auto &c : cases)
        EXPECT_EQ(h::argumentsInWords(QStringLiteral("ImportaGrupos"), QString::fromUtf8(c.json)), QString::fromUtf8(c.words))
            << c.json;
}

// A replication's lists are named key by key, or counted when the history kept a long one as
// its digest.
TEST(OperationText, AReplicationNamesItsListsOrCountsALongOne)
{
    namespace h = ger10200::historico;
    // Eighty quoted keys joined by commas, the first without a leading comma:
    // '1000000000000000','1000000000000001',… up to the key ending in 79.
    QString longList;
    for (int i = 0; i < 80; ++i)
        longList += QStringLiteral("%1'%2'").arg(i ? QStringLiteral(",") : QString()).arg(1000000000000000 + i);
    // keptSelection gives the form the history stores for such a list; the assertion makes sure
    // this one is kept as a digest, so the cases below test counting rather than naming.
    const QString kept = protocol::keptSelection(longList);
    ASSERT_TRUE(protocol::digestedKeys(kept));
    const struct {
        QString groups, destinations, words;
    } cases[] = {
        {QStringLiteral("'001','002'"), QStringLiteral("T"), QStringLiteral("grupos 001, 002 para a empresa 02, inscrições todas")},
        {QStringLiteral("T"), kept, QStringLiteral("grupos todos para a empresa 02, inscrições 80 escolhidas")},
        {kept, QStringLiteral("'77'"), QStringLiteral("grupos 80 escolhidos para a empresa 02, inscrições 77")},
    };
    for (const auto &c : cases) {
        // The groups sit at position 3 and the destinations at position 5; the "02" between them
        // is the company the words name.
        const QJsonArray args{QStringLiteral("01"), QStringLiteral("01"), QStringLiteral("55"), c.groups,
                              QStringLiteral("02"), c.destinations, false, true};
        const QString words = h::argumentsInWords(QStringLiteral("Replica"),
                                                  QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)));
        // Only the end of the text is compared, so the words for the other arguments may change
        // without failing this test.
        EXPECT_TRUE(words.endsWith(c.words)) << words.toStdString();
    }
}

// The "none recorded" label must follow each read: shown after a read that finds nothing, hidden
// once a row exists, and hidden again when the read fails, which shows an error box instead.
TEST_F(OperacoesTest, TheListSaysSoWhenNoOperationIsRecordedAndOnlyThen)
{
    // Both history tables are emptied so the first step starts with nothing recorded.
    db->exec("DELETE FROM HISTITEM");
    db->exec("DELETE FROM HISTOPERACAO");
    // A client already in group 001, so the save below, from 001 to 002, matches its current
    // value.
    const QString client = QString::fromStdString(
        db->scalar("SELECT MIN(CDCLIENTE) FROM CLIENTE WHERE CDGRUPOFISC = '001'").value_or(""));
    ASSERT_FALSE(client.isEmpty());
    // One dialog serves every step, so each step tests a list read again over the previous one,
    // not a fresh dialog.
    TfrmOperacoes dialog;
    struct Step {
        const char *what;
        std::function<void()> before;
        int rows;
        bool saysNone, error;
    };
    // The steps run in order and each builds on the state the one before left; the last renames
    // the table so the read itself fails.
    const Step steps[] = {
        {"nothing recorded", [] {}, 0, true, false},
        {"after a save", [&] { callAs("Beto", kParamGrupFiscal, "SetCliente",
                                      {writes::ChangeSetBuilder("SetCliente")
                                           .update({{"CDCLIENTE", client}, {"CDGRUPOFISC", "001"}},
                                                   {{"CDCLIENTE", client}, {"CDGRUPOFISC", "002"}})
                                           .build()}); },
         1, false, false},
        {"emptied again", [&] { db->exec("DELETE FROM HISTITEM"); db->exec("DELETE FROM HISTOPERACAO"); }, 0, true, false},
        {"a read that fails", [&] { db->exec("ALTER TABLE HISTOPERACAO RENAME TO HISTOPERACAO_FORA"); }, 0, false, true},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        // The step's change comes first, then the script is cleared so only boxes from this read
        // are counted.
        s.before();
        script->clear();
        dialog.sbtVerificar->click();
        EXPECT_EQ(dialog.tblOperacoes->rowCount(), s.rows);
        // isVisibleTo is used because the dialog is never shown, so plain isVisible would always
        // be false.
        EXPECT_EQ(dialog.lblNenhuma->isVisibleTo(&dialog), s.saysNone);
        // A failing read shows exactly one box; a successful one, empty or not, shows none.
        EXPECT_EQ(script->shown().size(), s.error ? 1 : 0);
        // "Desfazer" is enabled only when the list has a row to undo.
        EXPECT_EQ(dialog.sbtDesfazer->isEnabled(), s.rows > 0);
    }
}

// An undo a page down the list leaves the user there, on the operation now marked as undone.
TEST_F(OperacoesTest, AnUndoKeepsThePagesReadAndChoosesTheUndoneOperation)
{
    // Sixty saves: the fifth oldest on a client of its own, the others back and forth on
    // another, so that nothing later holds the fifth back.
    const auto clients = db->query("SELECT CDCLIENTE, CDGRUPOFISC FROM CLIENTE WHERE CDGRUPOFISC IN ('001', '002') "
                                   "ORDER BY CDCLIENTE");
    // Two clients are needed: one for the fifth save alone and one for all the others.
    ASSERT_GE(clients.size(), 2u);
    // Each client's current group is tracked so that every update's "before" side matches what the
    // database holds.
    QString groups[2] = {QString::fromStdString(clients[0][1].value_or("")), QString::fromStdString(clients[1][1].value_or(""))};
    std::vector<std::string> ids;
    // Only i == 4 writes to the first client; the other 59 saves flip the second one between 001
    // and 002, so no later save touches the first client and the fifth save stays undoable.
    for (int i = 0; i < 60; ++i) {
        const int which = i == 4 ? 0 : 1;
        const QString client = QString::fromStdString(clients[std::size_t(which)][0].value_or(""));
        const QString from = groups[which];
        // The target group flips the current one: 001 goes to 002, anything else goes to 001.
        const QString to = from == u"001" ? QStringLiteral("002") : QStringLiteral("001");
        ids.push_back(callAs("Beto", kParamGrupFiscal, "SetCliente",
                             {writes::ChangeSetBuilder("SetCliente")
                                  .update({{"CDCLIENTE", client}, {"CDGRUPOFISC", from}},
                                          {{"CDCLIENTE", client}, {"CDGRUPOFISC", to}})
                                  .build()}));
        // The new group becomes the "before" of the next save on the same client.
        groups[which] = to;
    }
    TfrmOperacoes dialog;
    dialog.Atualiza();
    // ids[4] is the 56th newest of 60 (60 − 4); the first read is not relied on to reach it, so an
    // older page is read, and the assertion checks the list now has at least 56 rows.
    dialog.sbtMaisAntigas->click();
    ASSERT_GT(dialog.tblOperacoes->rowCount(), 55);
    const QString undone = QString::fromStdString(ids[4]);   // the 56th newest
    for (int r = 0; r < dialog.tblOperacoes->rowCount(); ++r)
        if (dialog.tblOperacoes->item(r, 0)->text() == undone)
            dialog.tblOperacoes->selectRow(r);
    // Checks that the selection really landed on the operation, so the undo below acts on it.
    ASSERT_EQ(dialog.tblOperacoes->item(dialog.tblOperacoes->currentRow(), 0)->text(), undone);
    // Row count before the undo, to show afterwards that the pages already read were kept.
    const int shown = dialog.tblOperacoes->rowCount();
    script->clear();
    // Yes lets the undo run.
    script->push(Answer::yes());
    dialog.Desfazer();
    EXPECT_TRUE(script->problems().isEmpty()) << script->problems().join('\n').toStdString();
    // More rows than before means the new undo operation was added on top while the older pages
    // stayed.
    EXPECT_GT(dialog.tblOperacoes->rowCount(), shown);   // the undo on top, the pages read before below
    const int row = dialog.tblOperacoes->currentRow();
    ASSERT_GE(row, 0);
    // After the list is read again the current row must be the undone operation, not the new undo
    // at the top.
    EXPECT_EQ(dialog.tblOperacoes->item(row, 0)->text(), undone);
    // Column 9 holds the operation's state.
    EXPECT_TRUE(dialog.tblOperacoes->item(row, 9)->text().startsWith(QStringLiteral("Desfeita pela operação")));
}

// "Registros..." lists every row the operation changed, a bulk one included.
// An undo of an undo redoes: the list says so, and undone again it names the last undo; the
// record's own history says the same.
TEST_F(OperacoesTest, AnUndoneUndoReadsAsRedone)
{
    const std::string client = db->scalar("SELECT MIN(CDCLIENTE) FROM CLIENTE WHERE CDGRUPOFISC = '001'").value_or("");
    ASSERT_FALSE(client.empty());
    const QString c = QString::fromStdString(client);
    // One save moves the client from 001 to 002; the undos that follow each act on the previous
    // one.
    const std::string saved = callAs("Beto", kParamGrupFiscal, "SetCliente",
                                     {writes::ChangeSetBuilder("SetCliente")
                                          .update({{"CDCLIENTE", c}, {"CDGRUPOFISC", "001"}},
                                                  {{"CDCLIENTE", c}, {"CDGRUPOFISC", "002"}})
                                          .build()});
    std::vector<std::string> undos;
    std::string last = saved;
    // undos[0] undoes the save, undos[1] undoes undos[0] (a redo) and undos[2] undoes undos[1],
    // leaving the save undone once more.
    for (int i = 0; i < 3; ++i) {
        last = callAs("Beto", protocol::kHistorico, "DesfazOperacao", {QString::fromStdString(last)});
        undos.push_back(last);
    }
    TfrmOperacoes dialog;
    dialog.Atualiza();
    // Operation id mapped to the state text of column 9.
    QMap<QString, QString> states;
    for (int r = 0; r < dialog.tblOperacoes->rowCount(); ++r)
        states.insert(dialog.tblOperacoes->item(r, 0)->text(), dialog.tblOperacoes->item(r, 9)->text());
    const auto id = [](const std::string &s) { return QString::fromStdString(s); };
    // Every earlier operation in the chain names undos[2], the last one, as the operation that
    // decides its state.
    EXPECT_EQ(states.value(id(saved)), QStringLiteral("Desfeita pela operação %1").arg(id(undos[2])));
    EXPECT_EQ(states.value(id(undos[0])), QStringLiteral("Refeita pela operação %1").arg(id(undos[2])));
    EXPECT_EQ(states.value(id(undos[1])), QStringLiteral("Desfeita pela operação %1").arg(id(undos[2])));
    // The newest undo has not been undone, so its state is empty.
    EXPECT_EQ(states.value(id(undos[2])), QString());

    // The record's own history for this client of CLIENTE.
    ger10200::TfrmHistoricoRegistro record({QStringLiteral("CLIENTE"), {c}, c});
    record.Atualiza();
    QMap<QString, QString> recordStates;
    for (int r = 0; r < record.tblHistorico->rowCount(); ++r)
        recordStates.insert(record.tblHistorico->item(r, 0)->data(Qt::UserRole).toString(),
                            record.tblHistorico->item(r, 6)->text());
    // The save and its three undos all touched this record, so exactly four operations appear.
    ASSERT_EQ(recordStates.size(), 4);
    for (const QString &op : {id(saved), id(undos[0]), id(undos[1]), id(undos[2])})
        EXPECT_EQ(recordStates.value(op), states.value(op)) << op.toStdString();
}

// Undone from another desktop while this list was open: "Desfazer" says so, and the list is
// read again, showing by which operation.
TEST_F(OperacoesTest, AnOperationUndoneElsewhereShowsSoAfterTheRefusal)
{
    const std::string client = db->scalar("SELECT MIN(CDCLIENTE) FROM CLIENTE WHERE CDGRUPOFISC = '001'").value_or("");
    ASSERT_FALSE(client.empty());
    const QString c = QString::fromStdString(client);
    const QString saved = QString::fromStdString(callAs("Beto", kParamGrupFiscal, "SetCliente",
                                                        {writes::ChangeSetBuilder("SetCliente")
                                                             .update({{"CDCLIENTE", c}, {"CDGRUPOFISC", "001"}},
                                                                     {{"CDCLIENTE", c}, {"CDGRUPOFISC", "002"}})
                                                             .build()}));
    // The list is read before the undo below, so the dialog holds a row already undone on the
    // server.
    TfrmOperacoes dialog;
    dialog.Atualiza();
    // The save is the newest operation, so it sits in row 0.
    ASSERT_EQ(dialog.tblOperacoes->item(0, 0)->text(), saved);
    dialog.tblOperacoes->selectRow(0);
    // Undone by a direct call after the list was read, as another desktop would.
    const QString undo = QString::fromStdString(callAs("Beto", protocol::kHistorico, "DesfazOperacao", {saved}));
    // No answer is queued: the expected messages hold only the refusal, so no question is asked
    // before it.
    script->clear();
    dialog.Desfazer();
    EXPECT_EQ(script->messages(), QStringList{QStringLiteral("A operação %1 já foi desfeita pela operação %2.").arg(saved, undo)});
    QString state;
    // The row is found again by id because reading the list again adds the undo on top and shifts
    // the rows.
    for (int r = 0; r < dialog.tblOperacoes->rowCount(); ++r)
        if (dialog.tblOperacoes->item(r, 0)->text() == saved)
            state = dialog.tblOperacoes->item(r, 9)->text();
    EXPECT_EQ(state, QStringLiteral("Desfeita pela operação %1").arg(undo));
}

// With the keyboard alone, Tab leaves the list for every button of the window.
TEST_F(OperacoesTest, TabLeavesTheListForTheButtons)
{
    const std::string client = db->scalar("SELECT MIN(CDCLIENTE) FROM CLIENTE WHERE CDGRUPOFISC = '001'").value_or("");
    ASSERT_FALSE(client.empty());
    const QString c = QString::fromStdString(client);
    // One save so the list has a row to select.
    callAs("Beto", kParamGrupFiscal, "SetCliente",
           {writes::ChangeSetBuilder("SetCliente")
                .update({{"CDCLIENTE", c}, {"CDGRUPOFISC", "001"}}, {{"CDCLIENTE", c}, {"CDGRUPOFISC", "002"}})
                .build()});
    TfrmOperacoes dialog;
    dialog.Atualiza();
    // Focus and Tab only move inside the active window, so the dialog is shown and activation
    // awaited.
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    dialog.tblOperacoes->setFocus();
    dialog.tblOperacoes->selectRow(0);
    QStringList reached;
    // Each press is sent to whichever widget holds the focus, and the name it moves to is
    // recorded.
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached << QApplication::focusWidget()->objectName();
    }
    // Each of these buttons must be reached at least once.
    for (const char *button : {"sbtVerificar", "sbtRegistros", "sbtDesfazer", "sbtFechar"})
        EXPECT_TRUE(reached.contains(QLatin1String(button))) << button << ": " << reached.join(' ').toStdString();
    // The bar from left to right, then the list again (the print buttons came first):
    // after an undo disables "Desfazer" the focus moves on to "Imprimir", not to "Fechar".
    const QStringList round = reached.mid(0, reached.indexOf(QStringLiteral("tblOperacoes")) + 1);
    QStringList inOrder;
    // The expected order filtered to the widgets the round reached; equality means the round holds
    // only these widgets, each in this order.
    for (const char *w : {"sbtVerificar", "sbtMaisAntigas", "sbtRegistros", "sbtDesfazer", "sbtImprimir", "sbtExportar",
                          "sbtFechar", "tblOperacoes"})
        if (round.contains(QLatin1String(w)))
            inOrder << QLatin1String(w);
    EXPECT_EQ(round, inOrder);
}

TEST_F(OperacoesTest, TheRowsOfAnOperationAreListedOneByOne)
{
    // Clients without a group: the automatic registration below is expected to change each of
    // them, and the records list to show one row per client.
    const std::int64_t without = db->count("SELECT COUNT(*) FROM CLIENTE WHERE CDGRUPOFISC IS NULL");
    ASSERT_GT(without, 2);
    const std::string client = db->scalar("SELECT MIN(CDCLIENTE) FROM CLIENTE WHERE CDGRUPOFISC IS NULL").value_or("");
    // An automatic registration of CLIENTE into group 003; it records the operation the list shows
    // first.
    const std::string id = callAs("Beto", kCadAutParGrpFis, "CadastroAutomatico", {"CLIENTE", "003", "", "V", "", "", ""});
    const QString description = QString::fromStdString(
        db->scalar("SELECT DSGRUPOFISC FROM GRUPOFISCAL WHERE CDGRUPOFISC = '003'").value_or(""));
    TfrmOperacoes dialog;
    dialog.Atualiza();
    ASSERT_GT(dialog.tblOperacoes->rowCount(), 0);
    ASSERT_EQ(dialog.tblOperacoes->item(0, 0)->text(), QString::fromStdString(id));
    dialog.tblOperacoes->selectRow(0);
    QStringList first;
    int rows = -1;
    QString help;
    script->clear();
    // The answer runs while the records dialog is open, so its table and F1 page are read from
    // inside.
    script->push(Answer::dialog([&](QDialog &d) {
        auto *table = d.findChild<QTableView *>(QStringLiteral("tblItens"));
        ASSERT_TRUE(table);
        help = helpPageOnF1(d);
        const QAbstractItemModel *m = table->model();
        rows = m->rowCount();
        // Column 1 holds the record's key; all columns of the client's row are collected.
        for (int r = 0; r < rows; ++r)
            if (m->index(r, 1).data().toString() == QString::fromStdString(client))
                for (int c = 0; c < m->columnCount(); ++c)
                    first << m->index(r, c).data().toString();
    }));
    dialog.MostraRegistros();
    EXPECT_TRUE(script->problems().isEmpty()) << script->problems().join('\n').toStdString();
    EXPECT_EQ(help, QStringLiteral("historico")) << "F1 in the operation's records";
    EXPECT_EQ(rows, without);
    // Five columns are expected: the table's caption, the key, the change, "(nenhum)" before and
    // the new group after.
    ASSERT_EQ(first.size(), 5);
    EXPECT_EQ(first.mid(0, 4), (QStringList{QStringLiteral("Clientes"), QString::fromStdString(client),
                                            QStringLiteral("Alterado"), QStringLiteral("(nenhum)")}));
    // Whitespace is collapsed on both sides, so spacing inside the description does not affect the
    // comparison.
    EXPECT_EQ(first.at(4).simplified(), (QStringLiteral("003 - ") + description).simplified());

    // From the keyboard: the list has the focus from the start, and Enter opens the row.
    bool opened = false;
    // A second answer for the records dialog that Enter opens below.
    script->push(Answer::dialog([&](QDialog &d) { opened = d.findChild<QTableView *>(QStringLiteral("tblItens")); }));
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    // The list must hold the focus as soon as the window opens, with no click.
    EXPECT_EQ(QApplication::focusWidget(), dialog.tblOperacoes);
    // Return on the selected row must open its records.
    QTest::keyClick(dialog.tblOperacoes, Qt::Key_Return);
    EXPECT_TRUE(opened);
}

TEST_F(OperacoesTest, TheQuestionSaysWhoWhenWhatAndHowManyRowsComeBack)
{
    // Clients without a group before the registration; each is expected to be changed by it.
    const std::string clients = db->scalar("SELECT COUNT(*) FROM CLIENTE WHERE CDGRUPOFISC IS NULL").value_or("");
    ASSERT_GT(std::stoi(clients), 2);
    // Beto's registration, an operation of another user.
    const std::string registration = callAs("Beto", kCadAutParGrpFis, "CadastroAutomatico",
                                            {"CLIENTE", "003", "", "V", "", "", ""});
    const std::string supplier = db->scalar("SELECT MIN(CDFORNECED) FROM FORNECEDOR WHERE CDGRUPOFISC = '001'").value_or("");
    ASSERT_FALSE(supplier.empty());
    const QString code = QString::fromStdString(supplier);
    // A one-row save by kUser, the user's own operation.
    const std::string mine = callAs(kUser.toStdString(), kParamGrupFiscal, "SetFornecedor",
                                    {writes::ChangeSetBuilder("SetFornecedor")
                                         .update({{"CDFORNECED", code}, {"CDGRUPOFISC", "001"}},
                                                 {{"CDFORNECED", code}, {"CDGRUPOFISC", "002"}})
                                         .build()});
    // One of Beto's clients is changed since by a save of another user.
    const QString client = QString::fromStdString(
        db->scalar("SELECT MIN(CDCHAVE1) FROM HISTITEM WHERE IDOPERACAO = $1", {registration}).value_or(""));
    // Ana moves that client from 003 to 004, so the registration's undo cannot restore it.
    callAs("Ana", kParamGrupFiscal, "SetCliente",
           {writes::ChangeSetBuilder("SetCliente")
                .update({{"CDCLIENTE", client}, {"CDGRUPOFISC", "003"}}, {{"CDCLIENTE", client}, {"CDGRUPOFISC", "004"}})
                .build()});
    // With n = 5 the question reads "de 5 clientes", "4 registros voltam" and "1 alterado por uma
    // operação posterior".
    const int n = std::stoi(clients);

    struct Case {
        const char *what;
        std::string id;
        QString question;
        clientlib::TMsgDlgType kind;
    };
    // Counts in the question use the Brazilian grouping, so 1234 would read "1.234".
    const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
    // The own save gets a confirmation in the singular; another user's operation gets a warning
    // with the restored count, the row left as is, and a closing paragraph naming the other user.
    const Case cases[] = {
        {"the user's own save", mine,
         QStringLiteral("Desfazer a operação %1, feita por %2 em %3 — Gravação na grade de fornecedores de 1 fornecedor?\n\n"
                        "O registro volta a ser como era antes dela.")
             .arg(QString::fromStdString(mine), kRecorded, localMinute(mine)),
         clientlib::mtConfirmation},
        {"another user's registration, one row changed since", registration,
         QStringLiteral("Desfazer a operação %1, feita por Beto (não autenticado) em %2 — Cadastramento automático de %3 clientes?\n\n"
                        "%4 registros voltam a ser como eram antes dela. Fica como está: 1 alterado por uma operação "
                        "posterior.\n\nAtenção: esta operação foi feita por outro usuário (Beto (não autenticado)), não por você.")
             .arg(QString::fromStdString(registration), localMinute(registration), brazil.toString(n),
                  brazil.toString(n - 1)),
         clientlib::mtWarning},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Calls are cleared so callsOf sees only this case's.
        clearCalls();
        const Shown box = askToUndo(c.id);
        EXPECT_EQ(box.text, c.question);
        EXPECT_EQ(box.messageType, c.kind);
        EXPECT_EQ(box.buttons, clientlib::mbYesNo);
        // With No answered, the undo itself must never reach the server.
        EXPECT_TRUE(callsOf(QStringLiteral("DesfazOperacao")).isEmpty()) << "nothing is undone without a Yes";
    }
}

// Shuts the server's side of every connection to `port` in this process: what the server
// then answers never reaches the client.
void dropConnectionsTo(std::uint16_t port)
{
    // Client and server both run in this process, so every open descriptor is examined; those that
    // are not sockets fail getsockname and are skipped.
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        // Only IPv4 sockets bound locally to `port` that have a peer match: the listening socket
        // has no peer, and the client's sockets have `port` as their peer's port, not their own,
        // so both stay open.
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localSize) == 0 && local.sin_family == AF_INET
            && ntohs(local.sin_port) == port
            && getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerSize) == 0)
            shutdown(fd, SHUT_RDWR);
    }
}

// A server that answers the history's calls as the test says.
class FakeHistory {
public:
    using Rows = QList<QStringList>;
    // A reply as field names plus rows; every field is declared as a string, so counts arrive as
    // text the client must parse.
    struct Packet {
        QStringList fields;
        Rows rows;
    };

    // How DesfazOperacao ends; the preview is always answered with its packet.
    enum class UndoEnd {
        Answered,
        Lost,          // no reply at all, as when the connection breaks after the work is done
        CommitBroken,  // the server's database connection broke while the undo was committed
    };

    // Handlers are registered before the server starts, so a call never finds one missing.
    FakeHistory(Packet preview, Packet undo, UndoEnd end = UndoEnd::Answered)
    {
        // Builds a handler that copies the packet and writes it as a map of "fields", each with
        // name, size 40 and type "string", and "rows", each an array of strings.
        const auto answer = [](const Packet &p) {
            return [p](const QCborArray &, dataset::ValueWriter &w) {
                w.startMap();
                w.key("fields");
                w.startArray();
                for (const QString &f : p.fields) {
                    w.startMap();
                    w.key("name");
                    w.string(f);
                    w.key("size");
                    w.integer(40);
                    w.key("type");
                    w.string(std::string_view("string"));
                    w.endMap();
                }
                w.endArray();
                w.key("rows");
                w.startArray();
                for (const QStringList &row : p.rows) {
                    w.startArray();
                    for (const QString &v : row)
                        w.string(v);
                    w.endArray();
                }
                w.endArray();
                w.endMap();
            };
        };
        // The one operation the list shows: id 7, which every expected message names, by kUser,
        // with the last two columns empty.
        const Packet operations{{"IDOPERACAO", "DTOPERACAO", "NMUSUARIO", "NMMETODO", "DSARGUMENTOS", "QTALTERADOS",
                                 "QTINCLUIDOS", "QTEXCLUIDOS", "IDDESFAZ", "IDDESFEITAPOR"},
                                {{"7", "2026-12-08T13:15:30.123Z", kUser, "SetCliente", "[1]", "1", "0", "0", "", ""}}};
        const std::string object = protocol::kHistorico;
        m_dispatcher.add(object, "GetOperacoes", answer(operations));
        m_dispatcher.add(object, "SimulaDesfazOperacao", answer(preview));
        // Lost writes nothing and cuts the server side of the connection, so the undo is called
        // but no reply reaches the client.
        if (end == UndoEnd::Lost)
            m_dispatcher.add(object, "DesfazOperacao",
                             [this](const QCborArray &, dataset::ValueWriter &) { dropConnectionsTo(port()); });
        else if (end == UndoEnd::CommitBroken)
            m_dispatcher.add(object, "DesfazOperacao", [](const QCborArray &, dataset::ValueWriter &) {
                // The fault carries kTalvezGravado set to true; the expected message is its text
                // followed by the advice to check what was written.
                throw rpc::Fault(rpc::code::Database, QStringLiteral("A conexão caiu."),
                                 QCborMap{{QLatin1String(protocol::kTalvezGravado), true}});
            });
        else
            m_dispatcher.add(object, "DesfazOperacao", answer(undo));
        // m_server is declared after m_dispatcher, so it is destroyed first.
        m_server = std::make_unique<rpc::HttpServer>(m_dispatcher);
        m_server->start();
    }
    std::uint16_t port() const { return m_server->port(); }

private:
    rpc::Dispatcher m_dispatcher;
    std::unique_ptr<rpc::HttpServer> m_server;
};

TEST_F(OperacoesTest, AnAnswerThatCannotBeReadIsReportedAndNeverTakenForAResult)
{
    // A well-formed preview: CLIENTE has one row and that row would be restored.
    const FakeHistory::Packet preview{{"NMTABELA", "QTREGISTROS", "QTRESTAURADOS", "QTALTERADOSDEPOIS", "QTALTERADOSFORA",
                                       "QTINEXISTENTES"},
                                      {{"CLIENTE", "1", "1", "0", "0", "0"}}};
    // The undo's fields; a reply must have exactly one row of them.
    const QStringList undoFields{"IDOPERACAO", "QTRESTAURADOS", "QTIGNORADOS", "QTALTERADOSDEPOIS", "QTALTERADOSFORA",
                                 "QTINEXISTENTES"};
    const QString unreadUndo = QStringLiteral("O servidor não informou o que foi desfeito da operação 7. As abas e as "
                                              "operações são lidas de novo: confira nelas o que ficou gravado.");
    const QString lostUndo = QStringLiteral("A operação 7 pode ter sido desfeita antes de a resposta se perder. As abas e "
                                            "as operações são lidas de novo: confira nelas o que ficou gravado.");
    const QString unreadPreview =
        QStringLiteral("O servidor não informou o que desfazer a operação 7 restauraria. Nada foi desfeito.");
    const QString brokenUndo = QStringLiteral(
        "A conexão caiu.\n\nAs abas e as operações são lidas de novo: confira nelas o que ficou gravado.");
    // undoCalled says whether the case reaches the undo: only then is Yes answered and a reload
    // expected.
    struct Case {
        const char *what;
        FakeHistory::Packet preview, undo;
        QString message;
        bool undoCalled;
        FakeHistory::UndoEnd end = FakeHistory::UndoEnd::Answered;
    };
    // Preview faults stop before the question; undo faults come after Yes. In "reasons that do not
    // add up", QTIGNORADOS is 2 while the reasons sum to 1 + 0 + 0.
    const Case cases[] = {
        {"the preview has no rows", {preview.fields, {}}, {undoFields, {{"8", "1", "0", "0", "0", "0"}}}, unreadPreview, false},
        {"the preview lacks the reasons", {preview.fields.mid(0, 3), {{"CLIENTE", "1", "1"}}},
         {undoFields, {{"8", "1", "0", "0", "0", "0"}}}, unreadPreview, false},
        {"the undo has no rows", preview, {undoFields, {}}, unreadUndo, true},
        {"the undo has two rows", preview, {undoFields, {{"8", "1", "0", "0", "0", "0"}, {"9", "1", "0", "0", "0", "0"}}},
         unreadUndo, true},
        {"the undo lacks the reasons", preview, {undoFields.mid(0, 3), {{"8", "1", "0"}}}, unreadUndo, true},
        {"a count that is not a number", preview, {undoFields, {{"8", "um", "0", "0", "0", "0"}}}, unreadUndo, true},
        {"reasons that do not add up", preview, {undoFields, {{"8", "0", "2", "1", "0", "0"}}}, unreadUndo, true},
        {"the answer is lost", preview, {}, lostUndo, true, FakeHistory::UndoEnd::Lost},
        {"the commit's connection broke", preview, {}, brokenUndo, true, FakeHistory::UndoEnd::CommitBroken},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new fake per case, and the desktop's settings point at it.
        FakeHistory fake(c.preview, c.undo, c.end);
        clientlib::Settings::instance().setServerPort(fake.port());
        QStringList reloaded;
        bool reloadAsked = false;
        // The first callback is asked with the tables that may have changed and returns true to
        // reload; the second receives the tables read again.
        TfrmOperacoes dialog({[&](const QStringList &) { return reloadAsked = true; },
                              [&](const QStringList &tables) { reloaded = tables; }});
        dialog.Atualiza();
        ASSERT_EQ(dialog.tblOperacoes->rowCount(), 1);
        script->clear();
        clearCalls();
        if (c.undoCalled)
            script->push(Answer::yes());
        dialog.Desfazer();
        EXPECT_TRUE(script->problems().isEmpty()) << script->problems().join('\n').toStdString();
        // Only the end of the last message is compared, so whatever precedes the expected text is
        // not checked.
        EXPECT_TRUE(script->messages().value(script->messages().size() - 1).endsWith(c.message))
            << script->messages().join('\n').toStdString();
        // The last box must be an error, never a success report.
        EXPECT_EQ(script->shown().last().messageType, clientlib::mtError);
        EXPECT_EQ(callsOf(QStringLiteral("DesfazOperacao")).size(), c.undoCalled ? 1 : 0);
        // When the undo may have run, what it may have written is read again.
        EXPECT_EQ(reloadAsked, c.undoCalled);
        EXPECT_EQ(reloaded, c.undoCalled ? QStringList{QStringLiteral("CLIENTE")} : QStringList());
    }
    // Points the settings back at the fixture's server for the next test.
    clientlib::Settings::instance().setServerPort(server->port());
}

// The undo may restore more than its preview said (another user undid meanwhile what held
// FILIAL's rows back): every table of the operation is asked about and read again.
TEST_F(OperacoesTest, EveryTableOfTheOperationIsReadAgainAfterTheUndo)
{
    // The preview says CLIENTE's row would be restored and FILIAL's is held back by a later
    // change.
    const FakeHistory::Packet preview{{"NMTABELA", "QTREGISTROS", "QTRESTAURADOS", "QTALTERADOSDEPOIS", "QTALTERADOSFORA",
                                       "QTINEXISTENTES"},
                                      {{"CLIENTE", "1", "1", "0", "0", "0"}, {"FILIAL", "1", "0", "1", "0", "0"}}};
    // The undo then reports 2 rows restored, one more than the preview's single QTRESTAURADOS.
    const FakeHistory::Packet undo{{"IDOPERACAO", "QTRESTAURADOS", "QTIGNORADOS", "QTALTERADOSDEPOIS", "QTALTERADOSFORA",
                                    "QTINEXISTENTES"},
                                   {{"8", "2", "0", "0", "0", "0"}}};
    FakeHistory fake(preview, undo);
    clientlib::Settings::instance().setServerPort(fake.port());
    QStringList asked, reloaded;
    TfrmOperacoes dialog({[&](const QStringList &tables) { asked = tables; return true; },
                          [&](const QStringList &tables) { reloaded = tables; }});
    dialog.Atualiza();
    ASSERT_EQ(dialog.tblOperacoes->rowCount(), 1);
    script->push(Answer::yes());
    dialog.Desfazer();
    // Both tables are asked about and read again, not only CLIENTE, the one the preview said would
    // be restored.
    EXPECT_EQ(asked, (QStringList{QStringLiteral("CLIENTE"), QStringLiteral("FILIAL")}));
    EXPECT_EQ(reloaded, asked);
    clientlib::Settings::instance().setServerPort(server->port());
}

} // namespace
} // namespace fiscal::test

// fiscal-server backup and restore on SQLite, as an operator runs them: a copy taken while
// eight clients keep saving restores to the database as it was at one moment, every table
// of it; a copy is never written over a file, and a bad one never restored.

#include "groupchanges.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace fiscal::test;
namespace storage = fiscal::storage;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Backup tests need the SQLite backend among those selected for the run; SetUp skips every test
// here when it is absent.
bool sqliteUnderTest()
{
    const auto b = backendsUnderTest();
    return std::find(b.begin(), b.end(), Backend::Sqlite) != b.end();
}

using Rows = std::vector<std::vector<std::string>>;

// Runs a query and returns each row as text, NULL as "<null>", sorted so that two databases
// holding the same rows compare equal whatever order the scan returns. For example, rows {"2","b"}
// and {"1","a"} come back as {"1","a"},{"2","b"}.
Rows rows(storage::Connection &c, const std::string &sql)
{
    Rows out;
    auto st = c.prepare(sql);
    while (st->step()) {
        std::vector<std::string> row;
        for (int i = 0; i < st->columnCount(); ++i)
            row.push_back(st->isNull(i) ? "<null>" : std::string(st->text(i)));
        out.push_back(std::move(row));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Every table of the database, whole.
std::map<std::string, Rows> everything(storage::Connection &c)
{
    // Takes the table list from sqlite_master, so sqlite_sequence and any table the schema gains
    // are compared too without being named here.
    std::map<std::string, Rows> tables;
    for (const auto &t : rows(c, "SELECT name FROM sqlite_master WHERE type = 'table'"))
        tables[t[0]] = rows(c, "SELECT * FROM " + t[0]);
    return tables;
}

// One client saving its own three clients again and again, each time to another group.
struct Saver {
    // Client codes this saver owns. The test hands three distinct clients to each saver, so no
    // saver's writes undo another's.
    std::vector<std::string> keys;
    // Group each key is in after the last successful save, with nullopt for none; it is passed
    // with its key in the next change.
    std::map<std::string, std::optional<std::string>> current;
    // Holds at most one message, because run returns at the first failed call.
    std::vector<std::string> problems;

    void run(std::uint16_t port, const std::vector<std::string> &groups, std::atomic<int> &saves,
             const std::atomic<bool> &stop)
    {
        // The target group cycles with the attempt number: with groups A, B and C, attempts 0 to 3
        // go to A, B, C, A. All three keys move in one call.
        for (std::size_t attempt = 0; !stop; ++attempt) {
            const std::string to = groups[attempt % groups.size()];
            std::vector<GroupRow> changes;
            for (const std::string &k : keys)
                changes.emplace_back(k, current[k]);
            const RpcResult r = rpcCall(port, kParamGrupFiscal, "SetCliente", {groupChanges("SetCliente", changes, to)});
            // A failed call ends this saver without retrying, so the test reports it. current is
            // left as it was because the change did not go through.
            if (!r.ok()) {
                problems.push_back(r.errorMessage.toStdString());
                return;
            }
            for (const std::string &k : keys)
                current[k] = to;
            // Shared count of successful calls across all savers. The main thread polls it to time
            // the backup.
            ++saves;
        }
    }
};

class Backup : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!sqliteUnderTest())
            GTEST_SKIP() << "SQLite only";
        // The process id in the name keeps concurrent test processes apart. Removing the directory
        // first stops leftovers from an earlier run from making a backup refuse with "já existe".
        dir = fs::temp_directory_path() / ("fiscal-backup-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string file(const char *name) const { return (dir / name).string(); }

    fs::path dir;
};

TEST_F(Backup, ACopyTakenWhileEightClientsSaveRestoresOneMomentOfEveryTable)
{
    auto db = TestDb::create(Backend::Sqlite);
    auto source = db->connect();
    std::vector<std::string> groups;
    for (const auto &g : rows(*source, "SELECT CDGRUPOFISC FROM GRUPOFISCAL"))
        groups.push_back(g[0]);
    const Rows clients = rows(*source, "SELECT CDCLIENTE, CDGRUPOFISC FROM CLIENTE");
    // Eight savers with three clients each need at least 24 clients.
    ASSERT_GE(clients.size(), 24u);
    std::map<std::string, std::string> initial;
    for (const auto &c : clients)
        initial[c[0]] = c[1];

    std::vector<Saver> savers(8);
    for (std::size_t i = 0; i < 24; ++i) {
        // Client i goes to saver i/3: clients 0 to 2 to saver 0, clients 21 to 23 to saver 7.
        Saver &s = savers[i / 3];
        s.keys.push_back(clients[i][0]);
        // Turns the "<null>" marker from rows back into an empty optional.
        s.current[clients[i][0]] = clients[i][1] == "<null>" ? std::nullopt : std::optional(clients[i][1]);
    }
    ServerProcess server(db->url(), {.workers = 4});
    std::atomic<int> saves{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (Saver &s : savers)
        threads.emplace_back([&] { s.run(server.port(), groups, saves, stop); });
    // Polls for up to 60 s and returns silently on timeout. A shortfall then shows in the checks
    // on n below.
    const auto waitSaves = [&](int n) {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (saves < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
    };
    waitSaves(40);
    // Taken while all eight savers are still writing.
    const ExitResult copied = runServer({"backup", "--db", db->url(), file("copia.sqlite")});
    // Waits for 40 more saves after the backup returns, so the live database moves past the copy's
    // moment. The check n < saves depends on this.
    waitSaves(saves + 40);
    stop = true;
    for (auto &t : threads)
        t.join();
    server.stop();
    ASSERT_EQ(copied.code, 0) << copied.err;
    for (const Saver &s : savers)
        EXPECT_TRUE(s.problems.empty()) << s.problems.front();
    // The copy is one file, for its owner's eyes only.
    EXPECT_FALSE(fs::exists(file("copia.sqlite-wal")));
    // Masks the mode to its permission bits: only owner read and write may remain.
    EXPECT_EQ(fs::status(file("copia.sqlite")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    const ExitResult restored = runServer({"restore", "--db", file("restaurado.sqlite"), file("copia.sqlite")});
    ASSERT_EQ(restored.code, 0) << restored.err;
    EXPECT_EQ(fs::status(file("restaurado.sqlite")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    auto copy = storage::open(file("restaurado.sqlite"));
    auto inCopy = everything(*copy);
    auto now = everything(*source);

    // The moment: the last operation in the copy. Saves went on before and after it.
    const std::string last = rows(*copy, "SELECT MAX(IDOPERACAO) FROM HISTOPERACAO").at(0).at(0);
    const int n = std::stoi(last);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, saves.load());
    const std::string upToN = " WHERE IDOPERACAO <= " + last;
    // History up to n must match exactly, with nothing later and nothing missing.
    EXPECT_EQ(inCopy["HISTOPERACAO"], rows(*source, "SELECT * FROM HISTOPERACAO" + upToN));
    EXPECT_EQ(inCopy["HISTITEM"], rows(*source, "SELECT * FROM HISTITEM" + upToN));
    // The autoincrement counter in the copy must stop at n too, or a restored server would reuse
    // or skip ids.
    EXPECT_EQ(inCopy["sqlite_sequence"], Rows({{"HISTOPERACAO", last}}));
    // Every client as the first n operations left it.
    std::map<std::string, std::string> expected = initial;
    // Replays CLIENTE history over the initial groups. printf('%09d') zero-pads the id so the text
    // sort in rows follows id order: 10 becomes 000000010 and sorts after 000000009. A later item
    // then overwrites an earlier one for the same key.
    for (const auto &item : rows(*source, "SELECT printf('%09d', IDOPERACAO), CDCHAVE1, COALESCE(CDGRUPONOVO, '<null>')"
                                          " FROM HISTITEM WHERE NMTABELA = 'CLIENTE' AND IDOPERACAO <= " + last))
        expected[item[1]] = item[2];
    Rows expectedClients;
    // Map order by key matches the sorted rows read from the copy.
    for (const auto &[key, group] : expected)
        expectedClients.push_back({key, group});
    EXPECT_EQ(rows(*copy, "SELECT CDCLIENTE, CDGRUPOFISC FROM CLIENTE"), expectedClients);
    // Only the group moves. The other client columns must equal the live ones.
    const char *unchanged = "SELECT CDCLIENTE, IDTPIJURCLIE, NRINSJURCLIE, NMRAZSOCCLIE, NMFANTCLIE FROM CLIENTE";
    EXPECT_EQ(rows(*copy, unchanged), rows(*source, unchanged));
    // With the tables checked above removed, every remaining table must be identical to the live
    // database.
    for (const char *moved : {"HISTOPERACAO", "HISTITEM", "sqlite_sequence", "CLIENTE"}) {
        inCopy.erase(moved);
        now.erase(moved);
    }
    EXPECT_EQ(inCopy, now);

    // Put back over the database itself, the copy is all there is.
    const ExitResult back = runServer({"restore", "--db", db->url(), file("copia.sqlite")});
    ASSERT_EQ(back.code, 0) << back.err;
    // Reconnects because the file under the old connection was replaced.
    source = db->connect();
    EXPECT_EQ(everything(*source), everything(*copy));
    ServerProcess again(db->url());
    // A new server must start on the restored database and answer.
    EXPECT_TRUE(rpcCall(again.port(), kParamGrupFiscal, "GetGrupoFiscal", {QString()}).ok());
}

TEST_F(Backup, ACopyNeverOverwritesAndABadOneIsNeverRestored)
{
    auto db = TestDb::create(Backend::Sqlite);
    // This first copy makes the later backup to the same path a refusal.
    ASSERT_EQ(runServer({"backup", "--db", db->url(), file("copia.sqlite")}).code, 0);
    std::ofstream(file("texto.sqlite")) << "não é um banco";
    ASSERT_EQ(runServer({"backup", "--db", db->url(), file("nova.sqlite")}).code, 0);
    // Raises the schema version in this copy so that restoring it meets the "mais nova que a"
    // refusal.
    storage::open(file("nova.sqlite"))->exec("UPDATE VERSAOESQUEMA SET NRVERSAO = 99");
    ASSERT_EQ(runServer({"--db", file("vazio.sqlite"), "--init"}).code, 0);
    // A freshly initialised database without GRUPOFISCAL must be refused as not a fiscal database.
    storage::open(file("vazio.sqlite"))->exec("DROP TABLE GRUPOFISCAL");
    // Snapshots taken before the refusals prove that none of them changes the database or the
    // existing copy.
    const auto before = everything(*db->connect());
    const auto copyBefore = everything(*storage::open(file("copia.sqlite")));

    struct Refusal {
        std::vector<std::string> args;
        int code;
        const char *says;
    };
    // Exit code 1 marks a refusal while running. Code 2 marks a bad command line: a PostgreSQL URL
    // for backup, or restore without a file. Each message must contain the quoted text.
    const std::vector<Refusal> refusals{
        {{"backup", "--db", db->url(), file("copia.sqlite")}, 1, "já existe"},
        {{"backup", "--db", file("nenhum.sqlite"), file("outra.sqlite")}, 1, "nenhum.sqlite"},
        {{"restore", "--db", db->url(), file("texto.sqlite")}, 1, "texto.sqlite"},
        {{"restore", "--db", db->url(), file("nova.sqlite")}, 1, "mais nova que a"},
        {{"restore", "--db", db->url(), file("vazio.sqlite")}, 1, "não contém um banco de dados fiscal"},
        {{"restore", "--db", db->url(), file("nenhum.sqlite")}, 1, "nenhum.sqlite"},
        {{"backup", "--db", "postgresql://fiscal@127.0.0.1/fiscal", file("pg.sqlite")}, 2, "pg_dump"},
        {{"restore", "--db", db->url()}, 2, "ARQUIVO"},
        // Run before every start of a server: a file moved away is not made again empty.
        {{"migrate", "--db", file("nenhum.sqlite")}, 1, "does not exist"},
    };
    for (const Refusal &r : refusals) {
        const ExitResult got = runServer(r.args);
        EXPECT_EQ(got.code, r.code) << r.args[0] << " " << r.args.back() << "\n" << got.err;
        EXPECT_NE(got.err.find(r.says), std::string::npos) << got.err;
    }
    EXPECT_EQ(everything(*db->connect()), before);
    EXPECT_EQ(everything(*storage::open(file("copia.sqlite"))), copyBefore);
    for (const char *absent : {"nenhum.sqlite", "outra.sqlite", "pg.sqlite"})
        EXPECT_FALSE(fs::exists(file(absent))) << absent;
    // Nothing half-written is left beside the copies.
    for (const auto &entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find("parcial"), std::string::npos) << entry.path();
}

// A restore ends the sessions the copy held open (a user switched off since would come back
// signed in); one that fails leaves no file to be taken for an empty database; and it never
// writes into a file another user left in its place.
TEST_F(Backup, ARestoreEndsTheSessionsAndLeavesNothingOfItsOwnWhenItFails)
{
    auto db = TestDb::create(Backend::Sqlite);
    // The session expires far in the future and has no end time, so it is still open when the copy
    // is taken.
    db->exec("INSERT INTO SESSAO (CDTOKENHASH, NMUSUARIO, DSPAPEL, DSENDERECO, DTCRIACAO, DTEXPIRA, FLTROCARSENHA)"
             " VALUES ('h1', 'maria', 'operador', '10.0.0.1', '2026-12-11T08:00:00.000Z', '2099-01-01T00:00:00.000Z', 'N')");
    ASSERT_EQ(runServer({"backup", "--db", db->url(), file("copia.sqlite")}).code, 0);

    const ExitResult restored = runServer({"restore", "--db", file("restaurado.sqlite"), file("copia.sqlite")});
    ASSERT_EQ(restored.code, 0) << restored.err;
    // After a restore, no session in the database may still be open.
    EXPECT_EQ(rows(*storage::open(file("restaurado.sqlite")), "SELECT COUNT(*) FROM SESSAO WHERE DTENCERRADA IS NULL"),
              Rows{{"0"}});

    // A disk that fills as the copy goes in.
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit small = before;
    // The limit is 8192 bytes, set only around runServer and restored right after so the test's
    // own files are not hit. SIGXFSZ is ignored so that writes past the limit fail with an error
    // instead of killing the process.
    small.rlim_cur = 8192;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    const ExitResult full = runServer({"restore", "--db", file("cheio.sqlite"), file("copia.sqlite")});
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(full.code, 1) << full.err;
    // A failed restore leaves no database, journal or WAL file behind.
    for (const char *left : {"cheio.sqlite", "cheio.sqlite-journal", "cheio.sqlite-wal"})
        EXPECT_FALSE(fs::exists(file(left))) << left;

    // Only root can give a file another owner, so elsewhere this part is skipped.
    if (geteuid() == 0) {
        std::ofstream(file("alheio.sqlite")).close();
        ASSERT_EQ(chown(file("alheio.sqlite").c_str(), 65534, 65534), 0);
        const ExitResult foreign = runServer({"restore", "--db", file("alheio.sqlite"), file("copia.sqlite")});
        EXPECT_EQ(foreign.code, 1);
        EXPECT_NE(foreign.err.find("pertence a outro usuário"), std::string::npos) << foreign.err;
        // Size 0 shows the restore wrote nothing into the file it refused.
        EXPECT_EQ(fs::file_size(file("alheio.sqlite")), 0u);
    }
}

// A USB disk formatted as exFAT, through FUSE on a loop device: no hard links. Skipped where
// such mounts are not allowed (not root, no /dev/fuse or loop devices).
TEST_F(Backup, ACopyToADiskWithoutHardLinksIsWholeAndNeverOverwrites)
{
    const fs::path image = dir / "pendrive.img";
    const fs::path disk = dir / "pendrive";
    fs::create_directories(disk);
    { std::ofstream(image).close(); }
    // 64 << 20 gives a 64 MiB image for the exFAT file system.
    fs::resize_file(image, 64 << 20);
    const std::string quiet = " >/dev/null 2>&1";
    if (std::system(("mkfs.exfat " + image.string() + quiet).c_str()) != 0
        || std::system(("mount -o loop -t exfat-fuse " + image.string() + " " + disk.string() + quiet).c_str()) != 0)
        GTEST_SKIP() << "cannot mount an exFAT disk here";
    // Unmounts when the test leaves this scope, including after a failed ASSERT. This happens
    // before TearDown removes the directory holding the mount point.
    struct Unmount {
        std::string path;
        ~Unmount() { std::system(("umount " + path + " >/dev/null 2>&1").c_str()); }
    } unmount{disk.string()};

    auto db = TestDb::create(Backend::Sqlite);
    const std::string copy = (disk / "copia.sqlite").string();
    const ExitResult first = runServer({"backup", "--db", db->url(), copy});
    ASSERT_EQ(first.code, 0) << first.err;
    const ExitResult again = runServer({"backup", "--db", db->url(), copy});
    // A second backup is refused on this disk too, without hard links.
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.err.find("já existe"), std::string::npos) << again.err;
    const ExitResult restored = runServer({"restore", "--db", file("restaurado.sqlite"), copy});
    ASSERT_EQ(restored.code, 0) << restored.err;
    EXPECT_EQ(everything(*storage::open(file("restaurado.sqlite"))), everything(*db->connect()));
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(disk))
        names.push_back(entry.path().filename().string());
    // Only the copy is left on the disk, with no temporary or partial file.
    EXPECT_EQ(names, std::vector<std::string>{"copia.sqlite"});
}

} // namespace

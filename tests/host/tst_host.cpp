// The host in process: what its command line and settings decide, its menus and title with
// two stand-in modules, and the "Sobre" box.
#include "aboutdialog.h"
#include "endofsession.h"
#include "hostoptions.h"
#include "mainwindow.h"
#include "sessionmenu.h"

#include "clientlib/hostservices.h"
#include "clientlib/waitloop.h"
#include "scriptedinteraction.h"
#include "clientlib/settings.h"
#include "clientlib/usersession.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QCloseEvent>
#include <QDialog>
#include <QTimer>
#include <QFile>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QScrollBar>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <pwd.h>
#include <unistd.h>

using namespace fiscal::clientlib;

namespace {

struct OptionCase {
    QStringList args;
    QByteArray envModules;        // FISCAL_MODULE
    QString iniModules;           // [modules] path=
    QString error;                // part of the parse or --open error; empty: none
    QStringList modules;          // expected, when no error
    int open = 0;                 // expected index of moduleToOpen
};

TEST(HostOptions, CommandLineEnvironmentAndFileDecideTheModules)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ini = dir.filePath(QStringLiteral("host.ini"));
    const QString a = QStringLiteral("/m/libPkg_Ger10200.so");
    const QString b = QStringLiteral("/m/libPkg_Outro.so");
    const OptionCase cases[] = {
        // --open: bare, =NAME, NAME; a name in any case; Qt's options left to Qt
        {{"--module", a, "--open"}, {}, {}, {}, {a}, 0},
        {{"--module", a, "--module", b, "--open=pkg_outro"}, {}, {}, {}, {a, b}, 1},
        {{"--module", a, "--module", b, "--open", "Pkg_Outro", "-platform", "offscreen"}, {}, {}, {}, {a, b}, 1},
        {{"-style", "fusion", "--module", a, "--open", "--db", "x.sqlite"}, {}, {}, {}, {a}, 0},
        // several modules and no name, or a name none has: refused
        {{"--module", a, "--module", b, "--open"}, {}, {}, "vários módulos", {}, 0},
        {{"--module", a, "--open", "Pkg_Nenhum"}, {}, {}, "Pkg_Nenhum", {}, 0},
        // lists from the environment (':') and the file (','); the command line wins
        {{}, "/m/libPkg_Ger10200.so:/m/libPkg_Outro.so", {}, {}, {a, b}, 0},
        {{}, {}, "/m/libPkg_Outro.so, /m/libPkg_Ger10200.so", {}, {b, a}, 0},
        {{"--module", a}, "/m/libPkg_Outro.so", "/m/libPkg_Outro.so", {}, {a}, 0},
        {{}, "/m/libPkg_Ger10200.so", "/m/libPkg_Outro.so", {}, {a}, 0},
        // bad command lines
        {{"--modulo", a}, {}, {}, "opção desconhecida: --modulo", {}, 0},
        {{"--db"}, {}, {}, "falta o valor de --db", {}, 0},
        {{"--version=2"}, {}, {}, "--version não leva valor", {}, 0},
        {{"--screenshot-timeout", "0"}, {}, {}, "tempo inválido", {}, 0},
        {{"--tab", "10"}, {}, {}, "aba inválida", {}, 0},
    };
    for (const OptionCase &c : cases) {
        const std::string label = c.args.join(' ').toStdString();
        {
            QFile f(ini);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            if (!c.iniModules.isEmpty()) {
                f.write("[modules]\npath=" + c.iniModules.toUtf8() + "\n");
            }
        }
        qputenv("FISCAL_MODULE", c.envModules);
        HostCommandLine cli;
        HostOptions options;
        QString error;
        bool ok = parseHostCommandLine(QStringList{QStringLiteral("erp-host")} + c.args, cli, error);
        if (ok) {
            cli.configFile = ini;
            ok = readHostOptions(cli, options, error);
        }
        const int open = ok ? moduleToOpen(options, error) : -1;
        if (c.error.isEmpty()) {
            EXPECT_TRUE(ok) << label << ": " << error.toStdString();
            EXPECT_EQ(options.modules, c.modules) << label;
            EXPECT_EQ(open, c.open) << label << ": " << error.toStdString();
        } else {
            EXPECT_TRUE(!ok || open < 0) << label;
            EXPECT_TRUE(error.contains(c.error)) << label << ": " << error.toStdString();
            EXPECT_FALSE(error.contains(QLatin1Char('\n'))) << label;
        }
    }
    qunsetenv("FISCAL_MODULE");
}

TEST(HostOptions, TheUserComesFromTheCommandLineEnvironmentFileOrTheSystemLogin)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("host.ini"));
    const passwd *pw = getpwuid(geteuid());
    // Named anywhere, it is the user to sign in as (--password-stdin, the "Entrar" box); the
    // system login is only a guess.
    struct Case { QStringList args; QByteArray env; QByteArray file; QString user; bool given; };
    const Case cases[] = {
        {{"--user", "Ana"}, "beto", "carla", "Ana", true},
        {{}, "beto", "carla", "beto", true},
        {{}, {}, "Conceição", "Conceição", true},
        {{}, {}, {}, QString::fromLocal8Bit(pw->pw_name), false},
    };
    for (const Case &c : cases) {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.file.isEmpty() ? QByteArray() : "[user]\nname=" + c.file + "\n");
        f.close();
        qputenv("FISCAL_USER", c.env);
        HostCommandLine cli;
        HostOptions options;
        QString error;
        ASSERT_TRUE(parseHostCommandLine(QStringList{QStringLiteral("erp-host")} + c.args, cli, error));
        cli.configFile = ini;
        ASSERT_TRUE(readHostOptions(cli, options, error));
        EXPECT_EQ(options.user, c.user);
        EXPECT_EQ(options.userGiven, c.given) << c.user.toStdString();
    }
    qunsetenv("FISCAL_USER");
}

// An INI value with a comma is read as a list; each setting is one text, commas and all.
TEST(HostOptions, AValueWithACommaIsReadWhole)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("host.ini"));
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[server]\nurl=http://a,b:8080\ntoken=um,dois\ncafile=/etc/ssl/a,b.pem\n"
            "[database]\nconnection=postgresql://db1,db2/fiscal?target_session_attrs=read-write\n");
    f.close();
    HostCommandLine cli;
    HostOptions options;
    QString error;
    ASSERT_TRUE(parseHostCommandLine({QStringLiteral("erp-host")}, cli, error));
    cli.configFile = ini;
    ASSERT_TRUE(readHostOptions(cli, options, error));
    const std::pair<QString, const char *> read[] = {
        {options.server, "http://a,b:8080"},
        {options.token, "um,dois"},
        {options.caFile, "/etc/ssl/a,b.pem"},
        {options.database, "postgresql://db1,db2/fiscal?target_session_attrs=read-write"},
    };
    for (const auto &[value, expected] : read)
        EXPECT_EQ(value, QString::fromUtf8(expected));
}

class HostWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto s = std::make_unique<ScriptedInteraction>();
        script = s.get();
        scope = std::make_unique<InteractionScope>(std::move(s));
        Settings::instance().setServerUrl(QStringLiteral("http://10.1.2.3:7000"));
        Settings::instance().setToken(QStringLiteral("segredo-do-token"));
        Settings::instance().setDatabase(QStringLiteral("postgresql://fiscal:senha123@db.local/fiscal"));
        window = std::make_unique<HostWindow>();
        setHostWindow(window.get(), window->mdiArea());
        window->show();
    }
    void TearDown() override
    {
        window->mdiArea()->closeAllSubWindows();
        setHostWindow(nullptr, nullptr);
        window.reset();
        Settings::instance().setToken(QString());
        Settings::instance().setDatabase(QString());
        EXPECT_TRUE(script->problems().isEmpty()) << script->problems().join('\n').toStdString();
        scope.reset();
    }
    QAction *menuEntry(const QString &text)
    {
        for (QAction *menu : window->menuBar()->actions()) {
            for (QAction *a : menu->menu()->actions()) {
                if (a->text() == text) {
                    return a;
                }
            }
        }
        return nullptr;
    }

    ScriptedInteraction *script = nullptr;
    std::unique_ptr<InteractionScope> scope;
    std::unique_ptr<HostWindow> window;
};

TEST_F(HostWindowTest, EachModuleHasItsEntryAndTheTitleNamesTheActiveScreen)
{
    const QString missing = QStringLiteral("/nao/existe/libPkg_Falta.so");
    EXPECT_EQ(window->loadModules({QStringLiteral(FAKE_MODULE), QStringLiteral(OTHER_MODULE), missing}), 2);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Grupos Fiscais " FISCAL_VERSION));

    QAction *other = menuEntry(QStringLiteral("Pkg_Outro"));
    QAction *absent = menuEntry(QStringLiteral("Pkg_Falta"));
    ASSERT_TRUE(other && absent);
    EXPECT_TRUE(other->isEnabled());
    EXPECT_FALSE(absent->isEnabled());
    EXPECT_TRUE(absent->statusTip().contains(missing));

    other->trigger();
    ASSERT_EQ(window->mdiArea()->subWindowList().size(), 1);
    EXPECT_EQ(window->mdiArea()->subWindowList().first()->windowTitle(), QStringLiteral("Outra tela"));
    QApplication::processEvents();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Outra tela - Grupos Fiscais " FISCAL_VERSION));

    window->mdiArea()->closeAllSubWindows();
    QApplication::processEvents();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Grupos Fiscais " FISCAL_VERSION));
}

// A module named by its file alone, from its folder: the file found there is the one loaded.
TEST_F(HostWindowTest, AModuleNamedWithoutItsFolderIsLoadedFromWhereTheHostRuns)
{
    const QFileInfo other(QStringLiteral(OTHER_MODULE));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(other.absolutePath()));
    const int usable = window->loadModules({other.fileName()});
    QDir::setCurrent(before);
    EXPECT_EQ(usable, 1);
    QAction *entry = menuEntry(QStringLiteral("Pkg_Outro"));
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->isEnabled()) << entry->statusTip().toStdString();
}

// Closing the program closes the screens first; one that stays open (its user kept changes
// it asked about) keeps the program open too.
TEST_F(HostWindowTest, TheProgramClosesOnlyOnceEveryScreenHasClosed)
{
    class Screen : public QWidget {
    public:
        bool refuse = true;
        int asked = 0;

    protected:
        void closeEvent(QCloseEvent *e) override
        {
            ++asked;
            refuse ? e->ignore() : e->accept();
        }
    };
    // After the first screen's "Cancelar" the second is neither asked nor closed: its user
    // would answer its question as if the program were closing.
    auto *screen = new Screen;
    auto *second = new Screen;
    second->refuse = false;
    window->mdiArea()->addSubWindow(screen)->show();
    window->mdiArea()->addSubWindow(second)->show();
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(screen->isVisible());
    EXPECT_EQ(second->asked, 0);
    EXPECT_TRUE(second->isVisible());
    screen->refuse = false;
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(second->asked, 1);
}

// Every menu reachable from the bar with a screen open has an Alt letter of its own: two
// alike take turns instead of opening the one meant.
// Asked to stop (SIGTERM at a shut-down, SIGHUP when the terminal closes), the program closes as
// the user would close it: a screen kept open for its unsaved changes keeps the program open.
TEST_F(HostWindowTest, AskedToStopTheProgramClosesAsTheUserWouldCloseIt)
{
    class Screen : public QWidget {
    public:
        bool refuse = true;
        int asked = 0;

    protected:
        void closeEvent(QCloseEvent *e) override
        {
            ++asked;
            refuse ? e->ignore() : e->accept();
        }
    };
    auto *screen = new Screen;
    window->mdiArea()->addSubWindow(screen)->show();
    window->show();
    auto ending = std::make_unique<EndOfSession>(*window);
    const auto waitUntil = [](const std::function<bool()> &done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return done();
    };
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        const int before = screen->asked;
        ASSERT_EQ(::raise(sig), 0);
        EXPECT_TRUE(waitUntil([&] { return screen->asked > before; }));
        EXPECT_TRUE(window->isVisible());
    }
    // While a server call waits, or a dialog is open, the screens are not closed under them:
    // the close comes once they are done.
    const int before = screen->asked;
    ASSERT_EQ(::raise(SIGTERM), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < until)
        fiscal::clientlib::pumpWithoutInput();
    EXPECT_EQ(screen->asked, before) << "closed during a server call";
    int askedInDialog = -1;
    QDialog dialog(window.get());
    QTimer::singleShot(500, &dialog, [&] {
        askedInDialog = screen->asked;
        dialog.accept();
    });
    dialog.exec();
    EXPECT_EQ(askedInDialog, before) << "closed under an open dialog";
    EXPECT_TRUE(waitUntil([&] { return screen->asked > before; }));

    screen->refuse = false;
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    ending.reset();
}

// Started under nohup, the program outlives the terminal it was started from.
TEST_F(HostWindowTest, AnIgnoredHangUpStaysIgnored)
{
    struct sigaction ignore{}, before{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, &before);
    window->show();
    {
        EndOfSession ending(*window);
        ASSERT_EQ(::raise(SIGHUP), 0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_TRUE(window->isVisible());
    }
    struct sigaction after{};
    sigaction(SIGHUP, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    sigaction(SIGHUP, &before, nullptr);
}

// A screen of fixed size in a window narrower or shorter than it (a small laptop): scroll bars
// reach the part that does not fit.
TEST_F(HostWindowTest, AScreenLargerThanTheWindowCanBeScrolledTo)
{
    auto *screen = new QWidget;
    screen->setFixedSize(900, 400);
    window->mdiArea()->addSubWindow(screen)->show();
    window->resize(600, 300);
    window->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->mdiArea()->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(window->mdiArea()->verticalScrollBar()->isVisible());
}

TEST_F(HostWindowTest, EveryMenuOfTheBarHasAnAltLetterOfItsOwn)
{
    UserSession::instance().set(QStringLiteral("maria"), QStringLiteral("Maria"), QStringLiteral("operador"));
    struct Restore {
        ~Restore() { UserSession::instance().clear(); }
    } restore;
    installSessionMenu(*window);
    ASSERT_EQ(window->loadModules({QStringLiteral(FAKE_MODULE)}), 1);
    QMenu *modules = window->menuBar()->actions().first()->menu();
    ASSERT_TRUE(modules);
    modules->actions().first()->trigger();
    ASSERT_EQ(window->mdiArea()->subWindowList().size(), 1);

    QList<QAction *> menus = window->menuBar()->actions();
    for (const QMenuBar *bar : window->mdiArea()->findChildren<QMenuBar *>())
        menus += bar->actions();
    std::map<QString, QStringList> byLetter;
    for (const QAction *a : menus) {
        if (a->menu() && a->isVisible())
            byLetter[QKeySequence::mnemonic(a->text()).toString()] << a->text();
    }
    EXPECT_GE(menus.size(), 6) << "the host's four and the screen's two";
    for (const auto &[letter, texts] : byLetter)
        EXPECT_EQ(texts.size(), 1) << letter.toStdString() << ": " << texts.join(QStringLiteral(", ")).toStdString();
    window->mdiArea()->closeAllSubWindows();
}

TEST_F(HostWindowTest, SobreShowsVersionServerAndDatabaseButNoSecret)
{
    window->loadModules({QStringLiteral(FAKE_MODULE)});
    QStringList texts;
    script->push(Answer::dialog([&](QDialog &d) {
        for (const QLabel *l : d.findChildren<QLabel *>()) {
            texts << l->text();
        }
    }));
    QAction *sobre = menuEntry(QStringLiteral("&Sobre"));
    ASSERT_TRUE(sobre);
    sobre->trigger();
    const QString all = texts.join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains(QStringLiteral("Grupos Fiscais " FISCAL_VERSION))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("http://10.1.2.3:7000 (com token)"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("postgresql://fiscal:***@db.local/fiscal"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("clientlib_fakemodule"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("senha123")));
    EXPECT_FALSE(all.contains(QStringLiteral("segredo-do-token")));

    // Signed in, the user is who signed in (whom the history names), not the declared one.
    UserSession::instance().set(QStringLiteral("maria"), QStringLiteral("Maria Souza"), QStringLiteral("operador"));
    QString user;
    script->push(Answer::dialog([&](QDialog &d) { user = d.findChild<QLabel *>(QStringLiteral("lblUsuario"))->text(); }));
    sobre->trigger();
    UserSession::instance().clear();
    EXPECT_EQ(user, QStringLiteral("Maria Souza (maria)"));
}

TEST(AboutDialog, PasswordsNeverShow)
{
    const struct {
        const char *configured;
        const char *shown;
    } cases[] = {
        {"/var/lib/fiscal-server/fiscal.sqlite", "/var/lib/fiscal-server/fiscal.sqlite"},
        {"postgresql://fiscal@db/fiscal", "postgresql://fiscal@db/fiscal"},
        {"postgresql://fiscal:s3n:h@db:5432/fiscal", "postgresql://fiscal:***@db:5432/fiscal"},
        {"postgres://u:p@h/d?password=q&sslmode=require", "postgres://u:***@h/d?password=***&sslmode=require"},
        {"host=db dbname=fiscal password=segredo user=u", "host=db dbname=fiscal password=*** user=u"},
        {"host=db password = 'com espaço' user=u", "host=db password = *** user=u"},
        {"", "(consultas pelo servidor)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(displayedDatabase(QString::fromUtf8(c.configured)), QString::fromUtf8(c.shown)) << c.configured;
    }
}

struct ProcessCase {
    QStringList args;
    int code;
    const char *out;            // in stdout
    const char *firstErrLine;   // stderr's first line; the synopsis follows it
};

TEST(HostProcess, HelpVersionAndWrongOptionsNeedNoDisplay)
{
    const ProcessCase cases[] = {
        {{"--help"}, 0, "FISCAL_MODULE", nullptr},
        {{"-h"}, 0, "[modules]", nullptr},
        {{"--version"}, 0, "Grupos Fiscais " FISCAL_VERSION, nullptr},
        {{"--bogus"}, 2, "", "erp-host: opção desconhecida: --bogus"},
        {{"--open", "--server"}, 2, "", "erp-host: falta o valor de --server"},
        // The next option is never taken for a value.
        {{"--user", "--password-stdin"}, 2, "", "erp-host: falta o valor de --user"},
        {{"--server", "--open"}, 2, "", "erp-host: falta o valor de --server"},
        {{"--screenshot", "--tab", "3"}, 2, "", "erp-host: falta o valor de --screenshot"},
    };
    for (const ProcessCase &c : cases) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ERP_HOST_EXE), c.args);
        ASSERT_TRUE(p.waitForFinished(30000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QStringList err = QString::fromUtf8(p.readAllStandardError()).split(QLatin1Char('\n'));
        const std::string label = c.args.join(' ').toStdString();
        EXPECT_EQ(p.exitCode(), c.code) << label << "\n" << err.join('\n').toStdString();
        EXPECT_TRUE(out.contains(QString::fromUtf8(c.out))) << label << "\n" << out.toStdString();
        if (c.firstErrLine) {
            ASSERT_GE(err.size(), 2) << label;
            EXPECT_EQ(err.at(0), QString::fromUtf8(c.firstErrLine)) << label;
            EXPECT_TRUE(err.at(1).startsWith(QLatin1String("uso: erp-host"))) << label;
        }
    }

    // A settings file that cannot be read is refused, not read as every default.
    QTemporaryDir dir;
    QProcess p;
    p.start(QStringLiteral(ERP_HOST_EXE), {QStringLiteral("--config"), dir.path(), QStringLiteral("--open")});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 2);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("erp-host: arquivo de configuração ilegível: %1\n").arg(dir.path())))
        << err.toStdString();

    // The user's own file too, when it is there.
    const QString own = dir.filePath(QStringLiteral("fiscal/erp-host.ini"));
    ASSERT_TRUE(QDir().mkpath(own));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
    QProcess q;
    q.setProcessEnvironment(env);
    q.start(QStringLiteral(ERP_HOST_EXE), {QStringLiteral("--open")});
    ASSERT_TRUE(q.waitForFinished(30000));
    EXPECT_EQ(q.exitCode(), 2);
    const QString ownErr = QString::fromUtf8(q.readAllStandardError());
    EXPECT_TRUE(ownErr.contains(QStringLiteral("erp-host: arquivo de configuração ilegível: %1\n").arg(own)))
        << ownErr.toStdString();

    // A system file behind a readable one of the user's is not the user's fault.
    QTemporaryDir home, system;
    ASSERT_TRUE(QDir().mkpath(system.filePath(QStringLiteral("fiscal/erp-host.ini"))));
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("fiscal"))));
    QFile user(home.filePath(QStringLiteral("fiscal/erp-host.ini")));
    ASSERT_TRUE(user.open(QIODevice::WriteOnly));
    user.write("[server]\nurl=http://127.0.0.1:1\n");
    user.close();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), system.path());
    QProcess r;
    r.setProcessEnvironment(env);
    r.start(QStringLiteral(ERP_HOST_EXE), {QStringLiteral("--user"), QStringLiteral("operador"),
                                           QStringLiteral("--password-stdin"), QStringLiteral("--exit-when-drawn")});
    r.write("operador-senha\n");
    r.closeWriteChannel();
    ASSERT_TRUE(r.waitForFinished(60000));
    const QString systemErr = QString::fromUtf8(r.readAllStandardError());
    EXPECT_FALSE(systemErr.contains(QStringLiteral("ilegível"))) << systemErr.toStdString();
    EXPECT_TRUE(systemErr.contains(QStringLiteral("127.0.0.1:1"))) << systemErr.toStdString();

    // Without a file of the user's, the system's gives every key: it is refused in its turn.
    QTemporaryDir nobody;
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), nobody.path());
    QProcess s;
    s.setProcessEnvironment(env);
    s.start(QStringLiteral(ERP_HOST_EXE), {QStringLiteral("--open")});
    ASSERT_TRUE(s.waitForFinished(30000));
    EXPECT_EQ(s.exitCode(), 2);
    const QString aloneErr = QString::fromUtf8(s.readAllStandardError());
    EXPECT_TRUE(aloneErr.contains(QStringLiteral("erp-host: arquivo de configuração ilegível: %1\n")
                                      .arg(system.filePath(QStringLiteral("fiscal/erp-host.ini")))))
        << aloneErr.toStdString();
}

// An erp-host of the test's own: offscreen, with settings under `home` and no token.
QProcessEnvironment hostEnvironment(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home);
    env.remove(QStringLiteral("FISCAL_TOKEN"));
    return env;
}

// A server out of reach at the start: signing in is still asked for, so a script that signs
// in is told why it could not, where a window without a session, which could never get one,
// used to open.
TEST(HostProcess, AServerOutOfReachAtTheStartStillAsksForASignIn)
{
    QTemporaryDir home;
    const QProcessEnvironment env = hostEnvironment(home.path());
    const QStringList args{QStringLiteral("--server"), QStringLiteral("http://127.0.0.1:1"),
                           QStringLiteral("--user"), QStringLiteral("operador"), QStringLiteral("--password-stdin")};
    for (const QString &until : {QStringLiteral("--exit-when-drawn"), QStringLiteral("--screenshot")}) {
        QTemporaryDir dir;
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ERP_HOST_EXE),
                args + (until == QLatin1String("--screenshot") ? QStringList{until, dir.filePath(QStringLiteral("s.png"))}
                                                               : QStringList{until}));
        p.write("operador-senha\n");
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished(60000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("127.0.0.1:1"))) << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("drawn"))) << err.toStdString();
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("s.png"))));
    }
}

// Without a sign-in, an unattended run goes on to draw what it can; the screen's error box
// about the server out of reach has nobody to close it. It is told on standard error and the
// run fails, where it used to wait on the box until killed.
TEST(HostProcess, AnErrorBoxInAnUnattendedRunEndsTheRun)
{
    QTemporaryDir home;
    const QProcessEnvironment env = hostEnvironment(home.path());
    for (const QString &until : {QStringLiteral("--exit-when-drawn"), QStringLiteral("--screenshot")}) {
        SCOPED_TRACE(until.toStdString());
        QTemporaryDir dir;
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ERP_HOST_EXE),
                QStringList{QStringLiteral("--server"), QStringLiteral("http://127.0.0.1:1"), until}
                    + (until == QLatin1String("--screenshot") ? QStringList{dir.filePath(QStringLiteral("s.png"))} : QStringList{}));
        const bool ended = p.waitForFinished(60000);
        if (!ended)
            p.kill();
        ASSERT_TRUE(ended) << "the run waited on a box";
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("127.0.0.1:1"))) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("a tela mostrou um erro"))) << err.toStdString();
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("s.png"))));
    }
}

} // namespace

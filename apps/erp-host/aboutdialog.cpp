#include "aboutdialog.h"

#include "hostoptions.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

QString displayedDatabase(const QString &database)
{
    if (database.trimmed().isEmpty()) {
        return QStringLiteral("(consultas pelo servidor)");
    }
    QString shown = database;
    if (shown.startsWith(QLatin1String("postgres"))) {
        // postgresql://user:secret@host/db?password=secret
        static const QRegularExpression userInfo(QStringLiteral("^(postgres(?:ql)?://[^:/@]*:)[^@]*@"));
        static const QRegularExpression query(QStringLiteral("([?&]password=)[^&]*"));
        shown.replace(userInfo, QStringLiteral("\\1***@")).replace(query, QStringLiteral("\\1***"));
    } else {
        // host=db password=secret, or password='a secret'
        static const QRegularExpression keyword(QStringLiteral("(\\bpassword\\s*=\\s*)('(?:[^'\\\\]|\\\\.)*'|\\S+)"));
        shown.replace(keyword, QStringLiteral("\\1***"));
    }
    return shown;
}

AboutDialog::AboutDialog(const AboutFacts &facts, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgSobre"));
    setWindowTitle(QStringLiteral("Sobre"));

    auto *icon = new QLabel(this);
    icon->setPixmap(QApplication::windowIcon().pixmap(64, 64));
    icon->setAlignment(Qt::AlignTop);

    auto *title = new QLabel(QStringLiteral("<b style='font-size:large'>%1</b>").arg(applicationTitle().toHtmlEscaped()), this);
    title->setObjectName(QStringLiteral("lblTitulo"));
    auto *what = new QLabel(QStringLiteral("Parâmetros de grupo fiscal de fornecedores, clientes, filiais, "
                                           "tipos de operação e de faturamento, por imposto e por "
                                           "inscrição estadual."), this);
    what->setWordWrap(true);

    auto *form = new QFormLayout;
    auto addRow = [&](const QString &caption, const QString &text, const char *name) {
        auto *value = new QLabel(text, this);
        value->setObjectName(QLatin1String(name));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setTextFormat(Qt::PlainText);
        value->setWordWrap(true);
        form->addRow(caption, value);
    };
    addRow(QStringLiteral("Servidor:"),
           facts.server + (facts.token ? QStringLiteral(" (com token)") : QString()), "lblServidor");
    addRow(QStringLiteral("Usuário:"), facts.user, "lblUsuario");
    addRow(QStringLiteral("Banco de dados:"), displayedDatabase(facts.database), "lblBanco");
    addRow(QStringLiteral("Módulos:"),
           facts.modules.isEmpty() ? QStringLiteral("nenhum") : facts.modules.join(QLatin1Char('\n')), "lblModulos");
    addRow(QStringLiteral("Qt:"), QString::fromLatin1(qVersion()), "lblQt");

    auto *text = new QVBoxLayout;
    text->addWidget(title);
    text->addWidget(what);
    text->addSpacing(8);
    text->addLayout(form);
    text->addStretch(1);

    auto *top = new QHBoxLayout;
    top->addWidget(icon);
    top->addSpacing(12);
    top->addLayout(text, 1);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *close = buttons->addButton(QStringLiteral("Fechar"), QDialogButtonBox::AcceptRole);
    close->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
    setMinimumWidth(460);
}

/*
 * Builds the modal list dialog: a search row with a filter box and a count label, a table view fed
 * by ChoiceModel, and OK/Cancel buttons, plus check-all and clear-all buttons for multi-choice.
 * Each edit of the box runs applyFilter, which refilters the model and keeps the earlier choice
 * selected when it is still shown; showCount then rewrites the label. The model maps view rows to
 * table rows (tableRow, viewRow), so chosenRow and checkedRows answer in table indexes. An event
 * filter on the box and the view handles Down and Space, and F1 reaches the help of the window
 * that opened the list.
 */
#include "clientlib/choicedialog.h"

#include "clientlib/choicemodel_p.h"
#include "clientlib/frmpadraogrid.h"
#include "clientlib/frmrotigeral.h"
#include "vcl/cursor.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>

namespace fiscal::clientlib {

namespace {
constexpr int kWidestColumn = 40;   // characters; longer fields still fit their contents
constexpr int kCellPadding = 12;
} // namespace

// The table is held by reference in m_table, so it must outlive the dialog; showCount reads its
// row count on every refresh.
ChoiceDialog::ChoiceDialog(const ChoiceTable &table, const QString &title, bool multi,
                           QWidget *parent)
    : QDialog(parent), m_table(table), m_multi(multi)
{
    setWindowTitle(title);
    setModal(true);
    resize(560, 400);

    auto *layout = new QVBoxLayout(this);
    auto *searchRow = new QHBoxLayout;
    searchRow->addWidget(new QLabel(QStringLiteral("Localizar:"), this));
    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("edtLocalizar"));
    m_filter->setClearButtonEnabled(true);
    searchRow->addWidget(m_filter, 1);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("lblQuantidade"));
    searchRow->addWidget(m_count);
    layout->addLayout(searchRow);

    m_model = new ChoiceModel(table, multi, this);
    m_view = new QTableView(this);
    m_view->setModel(m_model);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setTabKeyNavigation(false);   // Shift+Tab goes back to the search box
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setWordWrap(false);
    m_view->verticalHeader()->hide();
    // Rows of one height: the view never measures half a million of them.
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 6);
    m_view->horizontalHeader()->setStretchLastSection(true);
    m_view->resizeColumnsToContents();   // the rows on screen only
    // A column is at least as wide as its field, so the list does not jump as it filters.
    const int charWidth = m_view->fontMetrics().averageCharWidth();
    for (int c = 0; c < m_model->columnCount(); ++c) {
        // The width is capped at kWidestColumn characters, so a field of 60 with an average
        // character width of 7 gives 40*7+12 = 292 pixels, and a field of 10 gives 82; the column
        // only ever widens to this floor.
        const int least = qMin(table.widths.value(m_model->tableColumn(c)), kWidestColumn) * charWidth + kCellPadding;
        if (m_view->columnWidth(c) < least)
            m_view->setColumnWidth(c, least);
    }
    layout->addWidget(m_view);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);
    if (multi) {
        QPushButton *all = buttons->addButton(QStringLiteral("Marcar todos"), QDialogButtonBox::ActionRole);
        QPushButton *none = buttons->addButton(QStringLiteral("Desmarcar todos"), QDialogButtonBox::ActionRole);
        connect(all, &QPushButton::clicked, this, [this] { m_model->setShownChecked(true); });
        connect(none, &QPushButton::clicked, this, [this] { m_model->setShownChecked(false); });
    }
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(m_filter, &QLineEdit::textChanged, this, &ChoiceDialog::applyFilter);
    // In multi-choice a double click toggles the row's check and leaves the dialog open; in single
    // choice it confirms at once.
    connect(m_view, &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
        if (m_multi)
            m_model->toggle(index.row());
        else
            accept();
    });
    m_filter->installEventFilter(this);
    m_view->installEventFilter(this);
    new QShortcut(QKeySequence::HelpContents, this, [this] { showOwnersHelp(); });

    // A current row that is negative or beyond the table falls back to row 0; an empty table
    // selects nothing.
    const int start = table.current >= 0 && table.current < table.rows.size() ? table.current : 0;
    if (!table.rows.isEmpty())
        m_view->selectRow(start);
    m_view->scrollTo(m_model->index(start, 0), QAbstractItemView::PositionAtCenter);
    showCount();
    m_filter->setFocus();
}

bool ChoiceDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Down or PageDown moves into the list only when some row is shown; returning true keeps
        // the key from the search box.
        if (watched == m_filter && (key == Qt::Key_Down || key == Qt::Key_PageDown) && m_model->rowCount() > 0) {
            m_view->setFocus();
            if (!m_view->currentIndex().isValid())
                m_view->selectRow(0);
            return true;
        }
        // Space is consumed here so the view does not also act on it; it only matters in
        // multi-choice.
        if (watched == m_view && key == Qt::Key_Space && m_multi) {
            m_model->toggle(m_view->currentIndex().row());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ChoiceDialog::showOwnersHelp()
{
    // The list's parent is the active window, which in the host is the main window: the
    // screen inside it is found from the control that had the focus.
    QWidget *from = parentWidget();
    // The search starts from the widget that had the focus in the parent, and otherwise from the
    // parent itself.
    if (from && from->focusWidget())
        from = from->focusWidget();
    // The first grid screen or routine dialog found up the parent chain shows its help; if neither
    // is found, F1 does nothing.
    for (QWidget *w = from; w; w = w->parentWidget()) {
        if (auto *screen = qobject_cast<TfrmPadraoGrid *>(w)) {
            screen->ShowHelp();
            return;
        }
        if (auto *dialog = qobject_cast<TfrmRotiGeral *>(w)) {
            dialog->ShowHelp();
            return;
        }
    }
}

void ChoiceDialog::applyFilter(const QString &text)
{
    // The choice is saved as a table index because filtering renumbers the view's rows.
    const int before = chosenRow();
    {
        // The hourglass lives only for the filtering, so the cursor is restored before the
        // selection is redrawn.
        vcl::HourGlass hourglass;
        m_model->filter(text);
    }
    // The row chosen before stays chosen when still shown; else the first one shown.
    const int row = before >= 0 ? m_model->viewRow(before) : -1;
    if (row >= 0) {
        m_view->selectRow(row);
        m_view->scrollTo(m_model->index(row, 0));
    } else if (m_model->rowCount() > 0) {
        m_view->selectRow(0);
        m_view->scrollToTop();
    }
    showCount();
}

void ChoiceDialog::showCount()
{
    const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
    const int shown = m_model->rowCount();
    const int all = m_table.rows.size();
    // With the Brazilian locale, 1234 of 1234 reads "1.234 registros", 3 of 1234 reads "3 de
    // 1.234", and an empty table reads "0 registros".
    m_count->setText(shown == all ? (all == 1 ? QStringLiteral("1 registro") : QStringLiteral("%1 registros").arg(brazil.toString(all)))
                                  : QStringLiteral("%1 de %2").arg(brazil.toString(shown), brazil.toString(all)));
}

int ChoiceDialog::chosenRow() const
{
    const QModelIndexList selected = m_view->selectionModel()->selectedRows();
    // Only the first selected row counts, mapped back to its table index.
    return selected.isEmpty() ? -1 : m_model->tableRow(selected.first().row());
}

QList<int> ChoiceDialog::checkedRows() const
{
    return m_model->checkedRows();
}

} // namespace fiscal::clientlib

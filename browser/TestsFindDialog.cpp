/*
 * A modal find dialog over a table view, which takes a pattern, the column to look in, a match
 * kind, a direction, and case and format options. findNext either searches the view's model at
 * once with findRow, or, when a search function is set, hands it the options and the current row
 * and waits for its answer. Only the latest request's answer is acted on, and the button stays
 * disabled until it comes. found moves the view's current cell to the row or shows the not-found
 * message.
 */
#include "TestsFindDialog.h"

#include "Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

// The view is the dialog's parent; the column list follows the model's columns, so a combo index
// is a model column.
TestsFindDialog::TestsFindDialog(QTableView& grid, Dialogs& dialogs)
    : QDialog(&grid, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      grid_(grid), dialogs_(dialogs) {
    setObjectName(QStringLiteral("frFind"));
    setWindowTitle(QStringLiteral("Поиск"));
    setModal(true);

    edPattern = new QLineEdit;
    edPattern->setObjectName(QStringLiteral("edPattern"));
    cbColumn = new QComboBox;
    cbColumn->setObjectName(QStringLiteral("cbColumn"));
    const QAbstractItemModel* model = grid.model();
    for (int c = 0; c < model->columnCount(); ++c)
        cbColumn->addItem(model->headerData(c, Qt::Horizontal).toString());
    // With no current cell the column is -1, so the first column is chosen.
    cbColumn->setCurrentIndex(std::max(0, grid.currentIndex().column()));
    cbMatch = new QComboBox;
    cbMatch->setObjectName(QStringLiteral("cbMatch"));
    // options casts this index straight to Match, so these items stay in that enum's order.
    cbMatch->addItems({QStringLiteral("С любой части поля"), QStringLiteral("Поля целиком"),
                       QStringLiteral("С начала поля")});

    auto* form = new QFormLayout;
    auto addRow = [form](const QString& caption, QWidget* field) {
        auto* l = new QLabel(caption);
        l->setBuddy(field);
        form->addRow(l, field);
    };
    addRow(QStringLiteral("&Образец:"), edPattern);
    addRow(QStringLiteral("&Поиск в:"), cbColumn);
    addRow(QStringLiteral("&Совпадение:"), cbMatch);

    auto* direction = new QGroupBox(QStringLiteral("Прос&мотр:"));
    rbUp = new QRadioButton(QStringLiteral("Вверх"));
    rbDown = new QRadioButton(QStringLiteral("Вниз"));
    rbAll = new QRadioButton(QStringLiteral("Все"));
    rbAll->setChecked(true);
    auto* directions = new QHBoxLayout(direction);
    directions->addWidget(rbUp);
    directions->addWidget(rbDown);
    directions->addWidget(rbAll);

    cbCase = new QCheckBox(QStringLiteral("С учетом ре&гистра"));
    cbFormat = new QCheckBox(QStringLiteral("С у&четом формата"));

    btFindNext = new QPushButton(QStringLiteral("На&йти далее"));
    btFindNext->setObjectName(QStringLiteral("btFindNext"));
    btFindNext->setDefault(true);
    // Enabled only once there is a pattern; the textChanged handler keeps it disabled while a
    // search is running.
    btFindNext->setEnabled(false);
    btClose = new QPushButton(QStringLiteral("Закрыть"));
    btClose->setObjectName(QStringLiteral("btClose"));
    connect(edPattern, &QLineEdit::textChanged, this,
            [this](const QString& text) { btFindNext->setEnabled(!text.isEmpty() && !searching_); });
    connect(btFindNext, &QPushButton::clicked, this, &TestsFindDialog::findNext);
    connect(btClose, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btFindNext);
    buttons->addWidget(btClose);
    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addWidget(direction);
    top->addWidget(cbCase);
    top->addWidget(cbFormat);
    top->addLayout(buttons);
}

TestsFindDialog::Options TestsFindDialog::options() const {
    Options o;
    o.pattern = edPattern->text();
    o.column = cbColumn->currentIndex();
    o.match = static_cast<Match>(cbMatch->currentIndex());
    // With neither Up nor Down checked, the direction is All.
    o.direction = rbUp->isChecked() ? Direction::Up : rbDown->isChecked() ? Direction::Down : Direction::All;
    o.caseSensitive = cbCase->isChecked();
    o.useFormat = cbFormat->isChecked();
    return o;
}

static QString plainText(const QVariant& v) {
    // Date-times compare as day.month.year hours:minutes:seconds, the way they are typed.
    if (v.metaType() == QMetaType::fromType<QDateTime>())
        return v.toDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    return v.toString();
}

int TestsFindDialog::findRow(const QAbstractItemModel& model, int from, const Options& o) {
    const int rows = model.rowCount();
    // An empty pattern, an empty model or a column out of range finds nothing.
    if (o.pattern.isEmpty() || rows == 0 || o.column < 0 || o.column >= model.columnCount())
        return -1;
    const Qt::CaseSensitivity cs = o.caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    auto matches = [&](int row) {
        const QModelIndex i = model.index(row, o.column);
        const QString text =
            o.useFormat ? model.data(i, Qt::DisplayRole).toString() : plainText(model.data(i, Qt::EditRole));
        switch (o.match) {
        case Match::Whole:
            return text.compare(o.pattern, cs) == 0;
        case Match::Start:
            return text.startsWith(o.pattern, cs);
        // Any part is handled after the switch as a plain contains.
        case Match::AnyPart:
            break;
        }
        return text.contains(o.pattern, cs);
    };
    switch (o.direction) {
    case Direction::Down:
        // Down starts after the current row; with no current row (-1) it starts at row 0.
        for (int r = std::max(from + 1, 0); r < rows; ++r)
            if (matches(r))
                return r;
        return -1;
    case Direction::Up:
        // Up starts just above the current row; a current row past the end is clamped to the row
        // count first.
        for (int r = std::min(from, rows) - 1; r >= 0; --r)
            if (matches(r))
                return r;
        return -1;
    case Direction::All:
        break;
    }
    // All goes round once, starting after from and ending with from itself; with 5 rows and from 3
    // it tries 4, 0, 1, 2, 3, and the double modulo keeps a negative from in range.
    for (int k = 1; k <= rows; ++k) {
        const int r = ((from + k) % rows + rows) % rows;
        if (matches(r))
            return r;
    }
    return -1;
}

bool TestsFindDialog::findNext() {
    const Options o = options();
    const int from = grid_.currentIndex().row();
    if (!search)
        return found(o, findRow(*grid_.model(), from, o));
    // The database looks; meanwhile the button waits, the window does not.
    searching_ = true;
    btFindNext->setEnabled(false);
    // Each search gets a new number, so an answer to an earlier search is dropped by the number
    // check below.
    const int request = ++request_;
    // If the dialog is destroyed before the answer comes, the QPointer is null and the answer is
    // ignored.
    QPointer<TestsFindDialog> self(this);
    search(o, from, [self, request, o](int row) {
        if (!self || request != self->request_)
            return;
        self->searching_ = false;
        self->btFindNext->setEnabled(!self->edPattern->text().isEmpty());
        // Any row of 0 or more moves the cell, -1 shows the not-found message, and any other
        // negative (a failed or outdated find) only signals searched(false).
        const bool ok = row >= 0 && self->found(o, row);
        if (row == -1)
            self->found(o, -1);
        emit self->searched(ok);
    });
    // The answer comes later through searched, so an asynchronous find always returns false here.
    return false;
}

bool TestsFindDialog::found(const Options& o, int row) {
    if (row < 0) {
        dialogs_.message(this, {Dialogs::Icon::Information, QStringLiteral("Поиск"),
                                QStringLiteral("Образец «%1» не найден.").arg(o.pattern), Dialogs::Ok});
        return false;
    }
    // Selects the found row in the column that was searched.
    grid_.setCurrentIndex(grid_.model()->index(row, o.column));
    return true;
}

/*
 * The table view over TestsGridModel: it sets the grid's fonts, header look and edit triggers,
 * keeps its current cell and the TestsModel's current row in step both ways, and refits the column
 * widths to the viewport on every resize and model reset. TestsGridDelegate builds the cell
 * editors and records the open one in editor_, which commitEdit and takesTyping then use.
 * Type-ahead gathers keys into typed_ while they come within the keyboard input interval, then
 * either hands the search to findTyped or scans the grid's own rows.
 */
#include "TestsGrid.h"

#include "BrowserFonts.h"
#include "TestsGridModel.h"
#include "TestsModel.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QResizeEvent>
#include <QStyledItemDelegate>

#include <algorithm>

// The editor of a text column holds no more characters than the column stores.
class TestsGridDelegate : public QStyledItemDelegate {
public:
    explicit TestsGridDelegate(TestsGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    // The category cell gets a combo box of grid_->categories. Any other cell gets the base
    // editor, and a line edit is capped at the field's stored length.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        if (isCategory(index)) {
            // The centre's limit sets to choose from; a choice is written at once.
            auto* box = new QComboBox(parent);
            box->addItems(grid_->categories);
            box->setFocusPolicy(Qt::StrongFocus);
            // A choice is committed and the editor closed at once, rather than when focus leaves.
            // The const_cast is needed because createEditor is const and signals are not.
            connect(box, &QComboBox::activated, this, [this, box] {
                auto* self = const_cast<TestsGridDelegate*>(this);
                emit self->commitData(box);
                emit self->closeEditor(box, QAbstractItemDelegate::NoHint);
            });
            grid_->editor_ = box;
            return box;
        }
        QWidget* w = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            const int width = TestsModel::maxLength(grid_->gridModel()->field(index.column()));
            // A length of zero or less sets no cap, so the line edit keeps its default.
            if (width > 0)
                edit->setMaxLength(width);
        }
        // editor_ is a QPointer, so it turns null by itself once the editor is destroyed.
        grid_->editor_ = w;
        return w;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (auto* box = qobject_cast<QComboBox*>(editor)) {
            // When the stored text is not one of the categories, findText gives -1 and the box
            // shows no choice. setModelData then leaves the test as it was.
            box->setCurrentIndex(box->findText(index.data(Qt::EditRole).toString()));
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        if (auto* box = qobject_cast<QComboBox*>(editor)) {
            // Closed without a choice: the test keeps its category.
            if (box->currentIndex() >= 0 && !model->setData(index, box->currentText(), Qt::EditRole))
                emit grid_->editRefused();
            return;
        }
        // Editors other than line edits and combo boxes go through the base delegate, with no
        // check of a refusal.
        auto* edit = qobject_cast<QLineEdit*>(editor);
        if (!edit) {
            QStyledItemDelegate::setModelData(editor, model, index);
            return;
        }
        // The cell then shows the stored text again; the operator must learn that it is so.
        if (!model->setData(index, edit->text(), Qt::EditRole))
            emit grid_->editRefused();
    }

private:
    bool isCategory(const QModelIndex& index) const {
        // The match is by field name, so it finds the category column wherever showColumns has put
        // it.
        return grid_->gridModel()->field(index.column()) == TestsGridModel::categoryColumn().field;
    }
    TestsGrid* grid_;
};

namespace {

QFont gridFont(bool bold) {
    return BrowserFonts::pixels(12, bold);
}

} // namespace

TestsGrid::TestsGrid(TestsModel& tests, QWidget* parent)
    : QTableView(parent), tests_(tests), model_(new TestsGridModel(tests, this)) {
    setObjectName(QStringLiteral("grTests"));
    setFont(gridFont(false));
    setModel(model_);
    setItemDelegate(new TestsGridDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked |
                    QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setWordWrap(false);
    setTabKeyNavigation(false);

    QHeaderView* h = horizontalHeader();
    h->setFont(gridFont(true));
    h->setDefaultAlignment(Qt::Alignment(Qt::AlignCenter | Qt::TextWordWrap));
    h->setTextElideMode(Qt::ElideNone);
    h->setSectionResizeMode(QHeaderView::Fixed);
    h->setHighlightSections(false);
    h->setSectionsClickable(false);

    // The row indicator: a narrow strip that marks the current test. Rows have one fixed
    // height, so a year of tests costs nothing to lay out.
    QHeaderView* v = verticalHeader();
    v->setSectionResizeMode(QHeaderView::Fixed);
    // Each row is the font's height plus 4 pixels of padding.
    v->setDefaultSectionSize(QFontMetrics(font()).height() + 4);
    v->setMinimumSectionSize(1);
    v->setFixedWidth(14);
    v->setDefaultAlignment(Qt::AlignCenter);
    v->setHighlightSections(false);
    v->setSectionsClickable(false);

    // The column is remembered so that followList can keep it. An invalid index, such as the one
    // left after a reset, is ignored so that the list's current row is not cleared.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (!current.isValid())
            return;
        column_ = current.column();
        tests_.setCurrentRow(current.row());
    });
    // A reset may change the set of columns (showColumns), so the widths are computed again.
    connect(model_, &QAbstractItemModel::modelReset, this, &TestsGrid::fitColumns);
    fitColumns();
}

void TestsGrid::commitEdit() {
    // The editor is copied into a plain pointer first, because closeEditor may destroy it and
    // clear the QPointer.
    if (state() != QAbstractItemView::EditingState || !editor_)
        return;
    QWidget* editor = editor_;
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

bool TestsGrid::takesTyping(const QWidget* w) const {
    if (!w)
        return false;
    // While a cell is being edited, only the editor or a widget inside it takes keys. Otherwise
    // the grid takes them when its current cell is editable, since AnyKeyPressed then opens the
    // editor.
    if (state() == QAbstractItemView::EditingState)
        return editor_ && (w == editor_ || editor_->isAncestorOf(w));
    return w == this && (model_->flags(currentIndex()) & Qt::ItemIsEditable);
}

void TestsGrid::followList() {
    const int row = tests_.currentRow();
    // The list's current row may be -1 or past the grid's rows; then only the indicator is
    // updated. The column is clamped: with column_ = 7 and seven columns left, it becomes 6.
    if (row >= 0 && row < model_->rowCount()) {
        const QModelIndex target =
            model_->index(row, std::clamp(column_, 0, model_->columnCount() - 1));
        // The current index is set only when it differs, so currentChanged does not send the same
        // row back to tests_.
        if (currentIndex() != target)
            setCurrentIndex(target);
    }
    // markCurrent runs every time, so the indicator moves even when the cell stays the same.
    model_->markCurrent();
}

void TestsGrid::keyboardSearch(const QString& search) {
    // Two keys typed quickly search for both letters together, while a key after a pause starts a
    // new text.
    if (typing_.isValid() && typing_.elapsed() <= QApplication::keyboardInputInterval())
        typed_ += search;
    else
        typed_ = search;
    typing_.start();
    const int rows = model_->rowCount();
    if (typed_.isEmpty() || rows == 0)
        return;
    // With no current cell, the column is -1 and becomes 0.
    const int column = std::max(0, currentIndex().column());
    if (findTyped) {
        // The database looks; an answer to an earlier text that comes after a later one is let go.
        const int search = ++typedSearch_;
        findTyped(column, typed_, [this, search, column](int row) {
            if (search == typedSearch_ && row >= 0)
                setCurrentIndex(model_->index(row, column));
        });
        return;
    }
    const int from = std::max(0, currentIndex().row());
    // The scan starts at the current row itself and wraps round: with from = 5 and 8 rows, it
    // visits 5, 6, 7, 0 and on up to 4. A current row that still matches therefore stays current.
    for (int k = 0; k < rows; ++k) {
        const QModelIndex i = model_->index((from + k) % rows, column);
        if (i.data().toString().startsWith(typed_, Qt::CaseInsensitive)) {
            setCurrentIndex(i);
            return;
        }
    }
}

// Drops the typed text and the timer, and makes any answer still pending stale.
void TestsGrid::endIncrementalSearch() {
    typed_.clear();
    typing_.invalidate();
    ++typedSearch_;
}

// The seven design widths of gridColumns (74+86+64+138+144+64+64 = 634) are shared out by the
// general overload.
std::array<int, 7> TestsGrid::columnWidths(int total) {
    std::vector<int> design;
    for (const auto& c : TestsGridModel::gridColumns())
        design.push_back(c.width);
    const std::vector<int> w = columnWidths(design, total);
    std::array<int, 7> out{};
    std::copy(w.begin(), w.end(), out.begin());
    return out;
}

// Every column but the last gets total × design / sum, rounded down and at least 1. The last
// column takes what remains, so the widths add up to total. For example, design {74, 86} with
// total 300 gives 22200/160 = 138, and the last column gets 162.
std::vector<int> TestsGrid::columnWidths(const std::vector<int>& design, int total) {
    int sum = 0;
    for (int d : design)
        sum += d;
    std::vector<int> w(design.size());
    int used = 0;
    for (size_t i = 0; i + 1 < design.size(); ++i) {
        w[i] = std::max(1, total * design[i] / sum);
        used += w[i];
    }
    if (!w.empty())
        w.back() = std::max(1, total - used);
    return w;
}

void TestsGrid::resizeEvent(QResizeEvent* e) {
    QTableView::resizeEvent(e);
    fitColumns();
}

void TestsGrid::fitColumns() {
    std::vector<int> design;
    for (const TestsGridModel::Column& c : model_->columns())
        design.push_back(c.width);
    // The viewport's width leaves out the row indicator and any vertical scroll bar. This is what
    // lets the columns fill the grid with no horizontal scrolling.
    const std::vector<int> w = columnWidths(design, viewport()->width());
    QHeaderView* h = horizontalHeader();
    const QFontMetrics fm(h->font());
    int height = 0;
    for (int c = 0; c < model_->columnCount(); ++c) {
        h->resizeSection(c, w[size_t(c)]);
        const QString title = model_->headerData(c, Qt::Horizontal).toString();
        // Each title is measured wrapped to its column's width less 8 pixels of padding, in a box
        // 1000 pixels high. The tallest one sets the header's height.
        height = std::max(height, fm.boundingRect(QRect(0, 0, std::max(1, w[size_t(c)] - 8), 1000),
                                                  Qt::AlignCenter | Qt::TextWordWrap, title)
                                      .height());
    }
    // The titles wrap onto as many lines as the narrowest column needs.
    h->setMinimumHeight(height + 8);
}

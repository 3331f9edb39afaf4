/*
 * A proxy that maps columns over TestsModel. shown_ holds the visible columns in order: the seven
 * gridColumns, with the stand's serial optionally first and the category optionally last.
 * sourceColumns_ holds each one's source column and is rebuilt whenever the shown columns change
 * or the source resets. Source resets and row inserts or removals are passed on one to one, and
 * dataChanged is narrowed to the shown columns. data adds grey text for read-only columns and
 * locale-formatted date-times, and the row indicator shows an arrow on markedRow_, which
 * markCurrent moves.
 */
#include "TestsGridModel.h"

#include "LocaleText.h"
#include "TestsModel.h"

#include <QColor>
#include <QDateTime>

// A function-local static, built once. The widths are proportions that TestsGrid::columnWidths
// shares out.
const std::array<TestsGridModel::Column, TestsGridModel::ColumnCount>& TestsGridModel::gridColumns() {
    // Columns without a width of their own take the grid's default of 64.
    static const std::array<Column, ColumnCount> c = {{
        {"OrderNumber", "Номер испытания", 74},
        {"CarNumber", "Номер ТС", 86},
        {"VIN", "VIN ТС", 64},
        {"TestDTBegin", "Дата/время начала испытания", 138},
        {"TestDTEnd", "Дата/время окончания испытания", 144},
        {"AxleCount", "Число осей", 64},
        {"StCarType", "Тип ТС", 64},
    }};
    return c;
}

const TestsGridModel::Column& TestsGridModel::standColumn() {
    static const Column c{"KalvexSerial", "Заводской № стенда", 80};
    return c;
}

TestsGridModel::TestsGridModel(TestsModel& tests, QObject* parent)
    : QAbstractProxyModel(parent), tests_(tests), shown_(gridColumns().begin(), gridColumns().end()) {
    setSourceModel(&tests);
    mapColumns();
    connect(&tests, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
    // The source's field indexes may have moved, so the columns are remapped before endResetModel.
    // markedRow_ is cleared so that no stale arrow is shown.
    connect(&tests, &QAbstractItemModel::modelReset, this, [this] {
        mapColumns();
        markedRow_ = -1;
        endResetModel();
    });
    connect(&tests, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                // The range sent covers the first to the last shown column whose source column
                // lies inside the changed range. If the source changes columns 3..5 and proxy
                // columns 1 and 4 map into it, then 1..4 is emitted.
                int first = -1, last = -1;
                for (int c = 0; c < columnCount(); ++c)
                    if (sourceColumns_[size_t(c)] >= from.column() && sourceColumns_[size_t(c)] <= to.column()) {
                        first = first < 0 ? c : first;
                        last = c;
                    }
                if (first >= 0)
                    emit dataChanged(index(from.row(), first), index(to.row(), last), roles);
            });
    // A list read in parts grows (and shrinks) as its rows are counted.
    connect(&tests, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this](const QModelIndex&, int first, int last) { beginInsertRows({}, first, last); });
    connect(&tests, &QAbstractItemModel::rowsInserted, this, [this] { endInsertRows(); });
    connect(&tests, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) { beginRemoveRows({}, first, last); });
    connect(&tests, &QAbstractItemModel::rowsRemoved, this, [this] {
        // A marked row past the new end is cleared before the views are told of the removal.
        if (markedRow_ >= rowCount())
            markedRow_ = -1;
        endRemoveRows();
    });
}

const TestsGridModel::Column& TestsGridModel::categoryColumn() {
    static const Column c{"Category", "Категория ТС", 80};
    return c;
}

void TestsGridModel::setStandShown(bool shown) {
    showColumns(shown, categoryShown_);
}

void TestsGridModel::setCategoryShown(bool shown) {
    showColumns(standShown_, shown);
}

void TestsGridModel::showColumns(bool stand, bool category) {
    // Nothing changes, so no reset is made, and the grid keeps its current cell.
    if (stand == standShown_ && category == categoryShown_)
        return;
    beginResetModel();
    standShown_ = stand;
    categoryShown_ = category;
    shown_.assign(gridColumns().begin(), gridColumns().end());
    // The stand's column goes in front and shifts every other column by one, so a full reset is
    // needed.
    if (stand)
        shown_.insert(shown_.begin(), standColumn());
    if (category)
        shown_.push_back(categoryColumn());
    mapColumns();
    endResetModel();
}

void TestsGridModel::markCurrent() {
    const int old = markedRow_;
    markedRow_ = tests_.currentRow();
    // When the row is unchanged, nothing is emitted. Otherwise the old row is repainted only while
    // it still exists, and then the new one.
    if (old == markedRow_)
        return;
    if (old >= 0 && old < rowCount())
        emit headerDataChanged(Qt::Vertical, old, old);
    if (markedRow_ >= 0)
        emit headerDataChanged(Qt::Vertical, markedRow_, markedRow_);
}

void TestsGridModel::mapColumns() {
    sourceColumns_.clear();
    // A shown field the list does not have maps to a negative index, which mapToSource turns into
    // no source cell.
    for (const Column& c : shown_)
        sourceColumns_.push_back(tests_.fieldIndex(QString::fromLatin1(c.field)));
}

QString TestsGridModel::field(int column) const {
    return column >= 0 && column < columnCount() ? QString::fromLatin1(shown_[size_t(column)].field) : QString();
}

int TestsGridModel::gridColumn(const QString& name) const {
    for (int c = 0; c < columnCount(); ++c)
        if (name.compare(QLatin1String(shown_[size_t(c)].field), Qt::CaseInsensitive) == 0)
            return c;
    return -1;
}

bool TestsGridModel::isEditable(int column) const {
    return tests_.editable(field(column));
}

QModelIndex TestsGridModel::index(int row, int column, const QModelIndex& parent) const {
    // A flat table: any parent or out-of-range position gives an invalid index.
    if (parent.isValid() || row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex TestsGridModel::parent(const QModelIndex&) const {
    return {};
}

int TestsGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : tests_.rowCount();
}

int TestsGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

QModelIndex TestsGridModel::mapToSource(const QModelIndex& proxyIndex) const {
    if (!proxyIndex.isValid() || proxyIndex.model() != this)
        return {};
    const int c = sourceColumns_[size_t(proxyIndex.column())];
    return c < 0 ? QModelIndex() : tests_.index(proxyIndex.row(), c);
}

QModelIndex TestsGridModel::mapFromSource(const QModelIndex& sourceIndex) const {
    if (!sourceIndex.isValid())
        return {};
    // Returns the first shown column that shows this source column, or invalid when none does.
    for (int c = 0; c < columnCount(); ++c)
        if (sourceColumns_[size_t(c)] == sourceIndex.column())
            return index(sourceIndex.row(), c);
    return {};
}

QVariant TestsGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    // The foreground is decided by editability alone, without asking the source.
    if (role == Qt::ForegroundRole)
        return isEditable(index.column()) ? QVariant() : QVariant(QColor(Qt::gray));
    const QVariant v = QAbstractProxyModel::data(index, role);
    // Only the display role is formatted with the model's locale. The edit role still gives the
    // stored QDateTime.
    if (role == Qt::DisplayRole && v.metaType() == QMetaType::fromType<QDateTime>())
        return LocaleText::systemDateTime(v.toDateTime(), locale);
    return v;
}

QVariant TestsGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return section >= 0 && section < columnCount() ? QString::fromUtf8(shown_[size_t(section)].title)
                                                       : QVariant();
    // The row indicator shows the arrow only on markedRow_; every other row is blank.
    return section == markedRow_ ? QStringLiteral("▶") : QString();
}

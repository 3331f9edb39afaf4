/*
 * Backs the database page's test grid with a list read in blocks of BlockRows rows, kept in
 * blocks_ by block number, so a list of any length is shown without being read whole. open places
 * a first block and the count, or -1 while the count is unknown; until then rowCount is the number
 * of rows known so far. data asks for the blocks the grid shows through readBlock_, and putBlock
 * stores each answer, growing the known rows and fixing the count when a short or empty block ends
 * the list. Edits go through writeBack_ before the held cell changes.
 */
#include "TestsModel.h"

#include <algorithm>

TestsModel::TestsModel(QObject* parent) : SqlRowsModel(parent) {}

// Type 0 gets the first word; any other value gets the second.
QString TestsModel::StCarType(qint64 CarType) {
    return CarType == 0 ? QStringLiteral("легковой") : QStringLiteral("грузовой");
}

// The width an edit is cut to. 0 marks a column that editable refuses, except Category, which
// follows categoryEditable_.
int TestsModel::maxLength(const QString& column) {
    if (column.compare(QLatin1String("CarNumber"), Qt::CaseInsensitive) == 0)
        return 10;
    if (column.compare(QLatin1String("VIN"), Qt::CaseInsensitive) == 0)
        return 17;
    // The limit set's name, chosen from the centre's sets.
    if (column.compare(QLatin1String("Category"), Qt::CaseInsensitive) == 0)
        return 50;
    return 0;
}

QStringList TestsModel::calcColumns() const {
    return {QStringLiteral("StCarType")};
}

// The computed column is the row's last one, since resetColumns appends calcColumns after the
// fields. A list without CarType shows every test as type 0.
void TestsModel::calcFields(Row& row, const QStringList& columns) {
    const int carType = static_cast<int>(columns.indexOf(QLatin1String("CarType")));
    row.back() = StCarType(carType >= 0 ? row[carType].toLongLong() : 0);
}

void TestsModel::resetColumns(const QStringList& fields, const QStringList& dateFields) {
    columns_ = fields + calcColumns();
    dateColumns_.clear();
    for (const QString& c : dateFields)
        dateColumns_ << static_cast<int>(columns_.indexOf(c));
    blocks_.clear();
    requested_.clear();
}

// Example: block 2 read with 40 rows and count -1 gives end = 2*BlockRows+40. Because 40 is fewer
// than BlockRows, that end becomes the count.
void TestsModel::open(const QStringList& fields, const QStringList& dateFields, int block, std::vector<Row> rows,
                      int current, int count) {
    beginResetModel();
    resetColumns(fields, dateFields);
    whole_ = false;
    count_ = count;
    known_ = 0;
    const int end = block * BlockRows + static_cast<int>(rows.size());
    store(block, std::move(rows));
    if (count_ < 0 && end < (block + 1) * BlockRows)
        count_ = end; // the block ends the list
    known_ = std::max(known_, end);
    const int n = count_ >= 0 ? count_ : known_;
    // A negative current row means the first row. An empty list has no current row (-1).
    currentRow_ = n == 0 ? -1 : std::clamp(current < 0 ? 0 : current, 0, n - 1);
    endResetModel();
}

void TestsModel::openWhole(const QStringList& fields, const QStringList& dateFields, std::vector<Row> rows) {
    const int n = static_cast<int>(rows.size());
    beginResetModel();
    resetColumns(fields, dateFields);
    whole_ = true;
    count_ = n;
    known_ = n;
    // The rows are split into blocks the same way as read blocks, so rowAt finds them. The last
    // block may be short.
    for (int b = 0; b * BlockRows < n; ++b)
        store(b, std::vector<Row>(std::make_move_iterator(rows.begin() + b * BlockRows),
                                  std::make_move_iterator(rows.begin() + std::min(n, (b + 1) * BlockRows))));
    currentRow_ = n > 0 ? 0 : -1;
    endResetModel();
}

// Each row is widened to every column so that calcFields can fill the computed one. Storing a
// block also ends its pending request.
void TestsModel::store(int block, std::vector<Row> rows) {
    const QStringList& all = columns_;
    for (Row& r : rows) {
        r.resize(all.size());
        calcFields(r, all);
    }
    requested_.remove(block);
    Block& b = blocks_[block];
    b.rows = std::move(rows);
    b.used = ++tick_;
    // The blocks shown least recently make room; never the current row's.
    while (!whole_ && static_cast<int>(blocks_.size()) > MaxBlocks) {
        auto oldest = blocks_.end();
        for (auto i = blocks_.begin(); i != blocks_.end(); ++i)
            if (i->first != block && (currentRow_ < 0 || i->first != currentRow_ / BlockRows) &&
                (oldest == blocks_.end() || i->second.used < oldest->second.used))
                oldest = i;
        if (oldest == blocks_.end())
            break;
        blocks_.erase(oldest);
    }
}

void TestsModel::setCount(int count) {
    const int before = rowCount();
    count_ = count;
    if (count > before) {
        beginInsertRows({}, before, count - 1);
        endInsertRows();
    } else if (count < before) {
        // Tests deleted meanwhile: the rows beyond the end go.
        beginRemoveRows({}, count, before - 1);
        for (auto i = blocks_.begin(); i != blocks_.end();)
            i = i->first * BlockRows >= count ? blocks_.erase(i) : std::next(i);
        endRemoveRows();
        if (currentRow_ >= count)
            setCurrentRow(count - 1);
    }
}

// currentWasKnown lets the method emit currentChanged once, when this block is the one that brings
// in the current row.
void TestsModel::putBlock(int block, std::vector<Row> rows) {
    const bool currentWasKnown = holds(currentRow_);
    const int n = static_cast<int>(rows.size());
    const int first = block * BlockRows;
    // An empty answer means the list ends before this block. It ends at first only while the count
    // is unknown and rows at or beyond first were assumed to exist.
    if (n == 0) {
        requested_.remove(block);
        if (count_ < 0 && first < known_)
            setCount(first);
        return;
    }
    store(block, std::move(rows));
    if (count_ < 0) {
        const int end = first + n;
        if (end > known_) {
            beginInsertRows({}, known_, end - 1);
            known_ = end;
            endInsertRows();
        }
        if (n < BlockRows)
            setCount(end);
    }
    // When the count is known, for example after deletions shrank it, the block's rows beyond it
    // are not announced.
    const int last = std::min(first + n, rowCount()) - 1;
    if (last >= first)
        emit dataChanged(index(first, 0), index(last, columnCount() - 1), {Qt::DisplayRole, Qt::EditRole});
    if (!currentWasKnown && holds(currentRow_))
        emit currentChanged();
}

void TestsModel::clear() {
    beginResetModel();
    whole_ = false;
    blocks_.clear();
    requested_.clear();
    // 0, not -1: a cleared list is known to be empty, so no blocks are asked for.
    count_ = 0;
    known_ = 0;
    currentRow_ = -1;
    endResetModel();
}

int TestsModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    return count_ >= 0 ? count_ : known_;
}

const SqlRowsModel::Row* TestsModel::rowAt(int row) const {
    if (row < 0 || row >= rowCount())
        return nullptr;
    const auto b = blocks_.find(row / BlockRows);
    if (b == blocks_.end() || row % BlockRows >= static_cast<int>(b->second.rows.size()))
        return nullptr;
    return &b->second.rows[size_t(row % BlockRows)];
}

SqlRowsModel::Row* TestsModel::heldRow(int row) {
    return const_cast<Row*>(rowAt(row));
}

// const because data calls it. A held block only has its use stamp refreshed, which marks it as
// recently shown for store's eviction. A missing block is asked for once, until its answer clears
// requested_.
void TestsModel::want(int row) const {
    if (row < 0 || row >= rowCount())
        return;
    const int block = row / BlockRows;
    auto b = blocks_.find(block);
    if (b != blocks_.end()) {
        const_cast<Block&>(b->second).used = ++tick_;
        return;
    }
    if (!readBlock_ || whole_ || requested_.contains(block))
        return;
    requested_.insert(block);
    readBlock_(block);
}

QVariant TestsModel::data(const QModelIndex& index, int role) const {
    if (index.isValid() && (role == Qt::DisplayRole || role == Qt::EditRole)) {
        // The grid asks for what it shows: that block, and the next one when the row is near
        // its end (or the one before, near its start), so that scrolling finds them read.
        const int row = index.row();
        want(row);
        const int within = row % BlockRows;
        // Row 3*BlockRows-1 is in the last quarter of block 2, so block 3 is wanted too. A
        // negative row from the first block is ignored by want.
        if (within >= BlockRows - BlockRows / 4)
            want(row + BlockRows / 4);
        else if (within < BlockRows / 4)
            want(row - BlockRows / 4);
    }
    return SqlRowsModel::data(index, role);
}

QVariant TestsModel::stored(int row, const QString& name) const {
    const Row* r = rowAt(row);
    const int c = fieldIndex(name);
    return r && c >= 0 && c < r->size() ? (*r)[c] : QVariant();
}

// 0 when there is no current row, or when its block is not held yet.
int TestsModel::currentId() const {
    return currentRow_ >= 0 ? stored(currentRow_, QStringLiteral("id")).toInt() : 0;
}

void TestsModel::setCurrentRow(int row) {
    row = rowCount() == 0 ? -1 : std::clamp(row, 0, rowCount() - 1);
    if (row == currentRow_)
        return;
    currentRow_ = row;
    // currentChanged fires even when the row is not held yet. putBlock fires it again once the
    // row's block arrives.
    want(row);
    emit currentChanged();
}

Qt::ItemFlags TestsModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = SqlRowsModel::flags(index);
    // A row not read yet cannot be edited: its text is not known.
    if (index.isValid() && editable(columns_.value(index.column())) && holds(index.row()))
        f |= Qt::ItemIsEditable;
    return f;
}

bool TestsModel::editable(const QString& column) const {
    if (column.compare(QLatin1String("Category"), Qt::CaseInsensitive) == 0)
        return categoryEditable_;
    return maxLength(column) > 0;
}

bool TestsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.row() >= rowCount())
        return false;
    const QString column = columns_.value(index.column());
    const int width = maxLength(column);
    Row* row = heldRow(index.row());
    if (!editable(column) || !writeBack_ || !row)
        return false;
    // The text is cut to the column's width. An unchanged non-null value succeeds without a write;
    // a failed write leaves the cell as it was.
    const QString text = value.toString().left(width);
    QVariant& cell = (*row)[index.column()];
    if (!cell.isNull() && cell.toString() == text)
        return true;
    const int id = (*row)[fieldIndex(QStringLiteral("id"))].toInt();
    if (!writeBack_(id, column, text))
        return false;
    // The write ran no event loop, so the row is still held.
    cell = text;
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    emit edited(index.row());
    return true;
}

// Rows come only from the database, so the view cannot insert any.
bool TestsModel::insertRows(int, int, const QModelIndex&) {
    return false;
}

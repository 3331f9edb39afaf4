/*
 * Holds a query's result set in memory as a Qt table model. load reads every row through readRows,
 * finishes the query, and hands the rows to setRows, which pads each row with the subclass's
 * calculated columns and swaps columns, rows and date columns in under one model reset. Every read
 * (data, value) goes through rowAt and cell, which convert date-time columns on each access.
 */
#include "SqlRowsModel.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QSqlRecord>

SqlRowsModel::SqlRowsModel(QObject* parent) : QAbstractTableModel(parent) {}

QVariant SqlRowsModel::dateTimeValue(const QVariant& v) {
    // A null value still yields a QDateTime-typed variant, so a date column hands out one type
    // whether or not it is set.
    if (v.isNull())
        return QVariant(QMetaType::fromType<QDateTime>());
    if (v.metaType() == QMetaType::fromType<QDateTime>())
        return v;
    // Text must be ISO with milliseconds; any other text fails to parse and becomes a null
    // date-time, not an error.
    const QDateTime dt = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    return dt.isValid() ? QVariant(dt) : QVariant(QMetaType::fromType<QDateTime>());
}

void SqlRowsModel::load(QSqlQuery& query, const QStringList& columns, const QStringList& dateColumns) {
    std::vector<Row> rows = readRows(query, static_cast<int>(columns.size()));
    // Finishing before setRows means the model reset and the repaints it sets off happen with the
    // statement already released.
    query.finish();
    setRows(columns, std::move(rows), dateColumns);
}

std::vector<SqlRowsModel::Row> SqlRowsModel::readRows(QSqlQuery& query, int n) {
    std::vector<Row> rows;
    while (query.next()) {
        Row row(n);
        for (int i = 0; i < n; ++i)
            row[i] = query.value(i);
        rows.push_back(std::move(row));
    }
    return rows;
}

void SqlRowsModel::setRows(const QStringList& columns, std::vector<Row> rows, const QStringList& dateColumns) {
    QList<int> dates;
    // A date column name not found among columns gives -1, which cell never asks for, so that name
    // is ignored.
    for (const QString& c : dateColumns)
        dates << columns.indexOf(c);
    const QStringList all = columns + calcColumns();
    for (Row& row : rows) {
        // Padding adds invalid values for the calculated columns before calcFields fills them;
        // with no calculated columns the row keeps its size.
        row.resize(all.size());
        calcFields(row, all);
    }
    beginResetModel();
    columns_ = all;
    rows_ = std::move(rows);
    dateColumns_ = dates;
    endResetModel();
}

// Only the rows go; columns_ and dateColumns_ stay, so the header still shows the last column
// names.
void SqlRowsModel::clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}

QStringList SqlRowsModel::calcColumns() const {
    return {};
}

void SqlRowsModel::calcFields(Row&, const QStringList&) {}

const SqlRowsModel::Row* SqlRowsModel::rowAt(int row) const {
    return row >= 0 && row < static_cast<int>(rows_.size()) ? &rows_[size_t(row)] : nullptr;
}

QVariant SqlRowsModel::cell(int row, int column) const {
    const Row* r = rowAt(row);
    // The column is checked against the row's own size, so a shorter row yields invalid values
    // rather than reading past its end.
    if (!r || column < 0 || column >= r->size())
        return {};
    const QVariant& v = (*r)[column];
    return dateColumns_.contains(column) ? dateTimeValue(v) : v;
}

int SqlRowsModel::fieldIndex(const QString& name) const {
    for (int i = 0; i < columns_.size(); ++i)
        if (columns_[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QVariant SqlRowsModel::value(int row, const QString& name) const {
    const int c = fieldIndex(name);
    // A row inside rowCount may still be one a subclass does not hold; rowAt then gives null and
    // cell an invalid value.
    if (row < 0 || row >= rowCount() || c < 0)
        return {};
    return cell(row, c);
}

int SqlRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int SqlRowsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant SqlRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    // Other roles (tooltips, alignment and the like) get an invalid value.
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    return cell(index.row(), index.column());
}

QVariant SqlRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section >= 0 && section < columns_.size())
        return columns_[section];
    // Vertical headers and other roles fall back to the base class.
    return QAbstractTableModel::headerData(section, orientation, role);
}

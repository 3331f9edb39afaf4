#pragma once

#include "SqlRowsModel.h"

#include <QSet>

#include <functional>
#include <unordered_map>

// The test list: the Tests rows of a date range with the calculated StCarType, a current row
// that the data module follows, and the text columns the operator may edit (CarNumber, VIN, and
// the vehicle category of the test's verdict), which are written back at once. Rows are never added through the list.
//
// A list of any size: the model holds the rows of a few blocks of BlockRows rows, those the
// grid shows and around them, whatever the number of tests in the range; a row it does not hold
// reads as empty, and is asked of the block reader, which puts its block in later. The least
// recently shown blocks make room for new ones.
class TestsModel : public SqlRowsModel {
    Q_OBJECT
public:
    static constexpr int BlockRows = 128;
    static constexpr int MaxBlocks = 24;

    // Writes an edited text column of the test with this id; false when the engine refused.
    using WriteBack = std::function<bool(int id, const QString& column, const QString& text)>;

    explicit TestsModel(QObject* parent = nullptr);

    void setWriteBack(WriteBack writeBack) { writeBack_ = std::move(writeBack); }
    // Asked for a block's rows when a row of it is wanted and not held.
    void setBlockReader(std::function<void(int block)> read) { readBlock_ = std::move(read); }

    // "легковой" for CarType 0, "грузовой" for any other value.
    static QString StCarType(qint64 CarType);
    // The widest text each editable column holds; other columns are not editable.
    static int maxLength(const QString& column);
    // The category column takes edits only while the station has limits to judge by.
    void setCategoryEditable(bool editable) { categoryEditable_ = editable; }
    bool editable(const QString& column) const;

    // A list opened afresh from the rows of one of its blocks: fields are the columns of each
    // row as read, dateFields those holding date-times. current: the current row (-1: the
    // first, when there is one). count: the number of rows, or -1 when it is not known yet
    // (the list then has the rows up to the block's end, and setCount follows). Does not
    // signal currentChanged: the caller treats the reopening as one change.
    void open(const QStringList& fields, const QStringList& dateFields, int block, std::vector<Row> rows, int current,
              int count);
    // A list of a few rows read at once, held whole (a test named from outside the window).
    void openWhole(const QStringList& fields, const QStringList& dateFields, std::vector<Row> rows);
    // The number of rows, once counted.
    void setCount(int count);
    bool countKnown() const { return count_ >= 0; }
    // The rows of a block, read; fewer than BlockRows end the list.
    void putBlock(int block, std::vector<Row> rows);
    // A block asked for will not come (its read was given up): it is asked again when wanted.
    void forgetRequest(int block) { requested_.remove(block); }

    // A closed list has no current test.
    void clear() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    // Whether the row's values are held.
    bool holds(int row) const { return rowAt(row) != nullptr; }
    // How many blocks of rows are held.
    int heldBlocks() const { return static_cast<int>(blocks_.size()); }
    // A held row's value as the engine returned it (date-times not converted), or invalid.
    QVariant stored(int row, const QString& name) const;

    int currentRow() const { return currentRow_; }
    // The id of the current test; 0 when the list is empty or the current row not read yet.
    int currentId() const;
    // Makes a row current (clamped to the list); signals currentChanged when it moves, and again
    // once the rows of a current row that was not held have come.
    void setCurrentRow(int row);

    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    // The list refuses new rows: one inserted by a view would be cancelled at once anyway.
    bool insertRows(int row, int count, const QModelIndex& parent = {}) override;

signals:
    void currentChanged();
    // The operator's edit of a row was written.
    void edited(int row);

protected:
    QStringList calcColumns() const override;
    void calcFields(Row& row, const QStringList& columns) override;
    const Row* rowAt(int row) const override;

private:
    struct Block {
        std::vector<Row> rows;
        quint64 used = 0;
    };
    // A new list's columns, with no row held yet.
    void resetColumns(const QStringList& fields, const QStringList& dateFields);
    void store(int block, std::vector<Row> rows);
    void want(int row) const;
    Row* heldRow(int row);

    WriteBack writeBack_;
    std::function<void(int block)> readBlock_;
    std::unordered_map<int, Block> blocks_;
    mutable QSet<int> requested_;
    mutable quint64 tick_ = 0;
    int count_ = -1; // -1: not counted yet
    int known_ = 0;  // rows known to exist while the count is not known
    int currentRow_ = -1;
    bool whole_ = false; // every row held, none to be read
    bool categoryEditable_ = false;
};

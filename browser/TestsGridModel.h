#pragma once

#include <QAbstractProxyModel>
#include <QLocale>

#include <array>
#include <vector>

class TestsModel;

// The test list as the grid shows it: seven of the list's columns in the grid's order, with
// their titles, date-times in the system's format, the read-only columns in grey and the
// current test marked in the row indicator. A list of every stand's tests shows the stand's
// serial first; a station that judges its tests shows each one's vehicle category last.
class TestsGridModel : public QAbstractProxyModel {
    Q_OBJECT
public:
    struct Column {
        const char* field;
        const char* title;
        int width; // design width: the columns share the grid's width in these proportions
    };
    static constexpr int ColumnCount = 7;
    static const std::array<Column, ColumnCount>& gridColumns();
    // The stand's serial, shown before the others while the list holds every stand's tests.
    static const Column& standColumn();
    // The vehicle category of the test's verdict, shown after the others while the station
    // judges its tests (it has the centre's limits).
    static const Column& categoryColumn();

    explicit TestsGridModel(TestsModel& tests, QObject* parent = nullptr);

    QLocale locale = QLocale::system();

    TestsModel& tests() const { return tests_; }
    // The columns shown, in order.
    const std::vector<Column>& columns() const { return shown_; }
    // Shows the stand's serial column, or not.
    void setStandShown(bool shown);
    bool standShown() const { return standShown_; }
    // Shows the category column, or not.
    void setCategoryShown(bool shown);
    bool categoryShown() const { return categoryShown_; }
    // The list's field shown in a grid column.
    QString field(int column) const;
    // The grid column of a list field, or -1.
    int gridColumn(const QString& field) const;
    bool isEditable(int column) const;
    // Moves the row indicator to the list's current test (after a reopen or a move).
    void markCurrent();

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void mapColumns();
    void showColumns(bool stand, bool category);

    TestsModel& tests_;
    std::vector<Column> shown_;
    std::vector<int> sourceColumns_;
    int markedRow_ = -1;
    bool standShown_ = false;
    bool categoryShown_ = false;
};

#pragma once

#include "Database.h"
#include "DatabaseConfig.h"
#include "SqlRowsModel.h"
#include "TestsModel.h"
#include "Verdict.h"

#include <QDateTime>
#include <QObject>
#include <QSqlDatabase>
#include <QString>

#include <cstdint>
#include <optional>

// The database page's data module: its own connection (Database), the test list of a range of
// days with the operator's edits and deletion, and the axles of the list's current test. A
// finished test is stored by the storage's TestWriter, on a connection of its own.
class TdmMain : public QObject {
    Q_OBJECT
public:
    explicit TdmMain(QObject* parent = nullptr);
    ~TdmMain() override;

    // Opens the database file. Never creates it: a missing file is a failed connection.
    bool DatabaseConnect(const QString& FileName);
    // Opens the configured database: the station's file or a shared PostgreSQL database.
    bool DatabaseConnect(const DatabaseConfig& config);
    bool isConnected() const;
    void close();

    // How long one statement may wait for a PostgreSQL server; see Database::setCallLimit.
    void setCallLimit(int ms) { db_.setCallLimit(ms); }

    QSqlDatabase database() const;
    // The module's connection, for reading a test back whole (StoredDocuments).
    Database& db() { return db_; }

    // Reopens the test list with the tests of DTBegin's date 00:00:00 to DTEnd's date
    // 23:59:59, oldest first, deleted tests left out; the current test stays current when it
    // is still listed. Does nothing without a connection. An error leaves the list empty.
    void TableTestsSelect(const QDateTime& DTBegin, const QDateTime& DTEnd);
    // Marks the test as deleted; false when the engine refused it.
    bool TableTestsDelete(int ID);
    // Reopens the axle query with the axles of this test by ascending number; an error
    // leaves it empty.
    void TableAxlesSelect(int TestID);
    // Reopens the test list with the tests (not deleted) of this order number, oldest first,
    // or with the one test of this id: a protocol named from outside the window. The axle
    // query follows the first. False when the statement failed (the list is then empty).
    bool TableTestsSelectOrder(int32_t OrderNumber);
    bool TableTestsSelectId(int ID);

    // The engine's text for the last failed statement of this module.
    QString lastError() const { return db_.lastError(); }
    // Whether the last read of the axle query came back (false: the view has nothing to show).
    bool axlesReadOk() const { return axlesReadOk_; }

    // The station judges its tests (it has the centre's limits): the current test's verdict is
    // read with its axles.
    void setVerdictsShown(bool shown) { verdictsShown_ = shown; }
    // The current test's verdict, when it has one and verdicts are shown.
    const std::optional<Verdict>& currentVerdict() const { return verdict_; }
    // Reads the verdict of this test (none when the database has no verdicts or the test none).
    void TableVerdictsSelect(int TestID);

    // The current row of the list changed or the list was reopened: the axle query follows
    // the current test (0 when the list is empty), then testsDataChanged is signalled.
    void dsTestsDataChange();

    TestsModel qrTests;
    SqlRowsModel qrAxles;

signals:
    // The list and the axle query show a new current test: the record view refreshes.
    void testsDataChanged();
    // A read for the database page (the list or the axles of its current test) has ended:
    // ok, or failed with the reason (the database did not answer, the connection is gone).
    void readDone(bool ok, const QString& why);
    // The operator changed a test (its registration number, VIN or category) or deleted it:
    // the centre's system is sent its next revision.
    void testEdited(int testId);

private:
    bool TableTestsSetText(int id, const QString& column, const QString& text);
    void editDone(int id);
    // The test list's statement with this condition on one bound value.
    bool TableTestsSelectWhere(const QString& condition, const QVariant& value);

    Database db_;
    bool axlesReadOk_ = true;
    bool verdictsShown_ = false;
    std::optional<Verdict> verdict_;
};

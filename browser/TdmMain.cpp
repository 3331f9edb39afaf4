#include "TdmMain.h"

#include <QSqlError>
#include <QSqlQuery>

TdmMain::TdmMain(QObject* parent)
    : QObject(parent) {
    qrTests.setWriteBack([this](int id, const QString& column, const QString& text) {
        return TableTestsSetText(id, column, text);
    });
    connect(&qrTests, &TestsModel::currentChanged, this, &TdmMain::dsTestsDataChange);
    connect(&qrTests, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) {
                if (qrTests.currentRow() >= from.row() && qrTests.currentRow() <= to.row())
                    dsTestsDataChange();
            });
}

TdmMain::~TdmMain() = default;

QSqlDatabase TdmMain::database() const {
    return db_.connection();
}

bool TdmMain::isConnected() const {
    return db_.isOpen();
}

void TdmMain::close() {
    db_.close();
}

bool TdmMain::DatabaseConnect(const QString& FileName) {
    return DatabaseConnect(DatabaseConfig::sqlite(FileName));
}

bool TdmMain::DatabaseConnect(const DatabaseConfig& config) {
    return db_.open(config);
}

void TdmMain::TableTestsSelect(const QDateTime& DTBegin, const QDateTime& DTEnd) {
    if (!db_.hasConfig() && !isConnected())
        return;
    const bool open = db_.reopenIfLost();
    QSqlQuery q(db_.connection());
    q.setForwardOnly(true);
    bool ok = false;
    {
        const CallGuard::Scope call = db_.guarded();
        if (open) {
            ok = q.prepare(QStringLiteral("SELECT %1 FROM Tests WHERE (NOT DeleteFlag) AND TestDTBegin >= ? AND "
                                          "TestDTBegin <= ? ORDER BY TestDTBegin, id")
                               .arg(Database::testsColumns().join(QStringLiteral(", "))));
            q.addBindValue(Database::local(DTBegin.toLocalTime().date(), QTime(0, 0, 0)));
            q.addBindValue(Database::local(DTEnd.toLocalTime().date(), QTime(23, 59, 59)));
            ok = ok && q.exec();
            if (!ok)
                db_.fail(q.lastError().text());
        }
        // A statement that failed reads as no rows: the list is then empty.
        qrTests.reopen(q, Database::testsColumns(), Database::testsDateColumns());
    }
    emit readDone(ok, db_.lastError());
    dsTestsDataChange();
}

bool TdmMain::TableTestsDelete(int ID) {
    if (!db_.reopenIfLost())
        return false;
    const CallGuard::Scope call = db_.guarded();
    QSqlQuery q(db_.connection());
    bool ok = q.prepare(QStringLiteral("UPDATE Tests SET DeleteFlag = TRUE WHERE id = ?"));
    q.addBindValue(ID);
    ok = ok && q.exec();
    if (!ok)
        db_.fail(q.lastError().text());
    else
        editDone(ID);
    return ok;
}

bool TdmMain::TableTestsSetText(int id, const QString& column, const QString& text) {
    // Only the two columns the operator edits; the name never comes from the value.
    QString statement;
    if (column.compare(QLatin1String("CarNumber"), Qt::CaseInsensitive) == 0)
        statement = QStringLiteral("UPDATE Tests SET CarNumber = ? WHERE id = ?");
    else if (column.compare(QLatin1String("VIN"), Qt::CaseInsensitive) == 0)
        statement = QStringLiteral("UPDATE Tests SET VIN = ? WHERE id = ?");
    else
        return db_.fail(QStringLiteral("column %1 is not editable").arg(column));
    if (!db_.reopenIfLost())
        return false;
    const CallGuard::Scope call = db_.guarded();
    QSqlQuery q(db_.connection());
    bool ok = q.prepare(statement);
    q.addBindValue(text);
    q.addBindValue(id);
    ok = ok && q.exec();
    if (!ok)
        return db_.fail(q.lastError().text());
    if (q.numRowsAffected() != 1)
        return db_.fail(QStringLiteral("test %1 is not in the database").arg(id));
    editDone(id);
    return true;
}

void TdmMain::editDone(int id) {
    // Once the statement's call is over and the list has the new value.
    QMetaObject::invokeMethod(this, [this, id] { emit testEdited(id); }, Qt::QueuedConnection);
}

void TdmMain::TableAxlesSelect(int TestID) {
    // Without a database there is nothing to read, which is no failure.
    const bool wanted = db_.hasConfig() || isConnected();
    const bool open = wanted && db_.reopenIfLost();
    const CallGuard::Scope call = db_.guarded();
    QSqlQuery q(db_.connection());
    q.setForwardOnly(true);
    const bool ok = open && q.prepare(QStringLiteral("SELECT %1 FROM Axles WHERE TestID = ? ORDER BY "
                                                     "AxleNumber")
                                          .arg(Database::axlesColumns().join(QStringLiteral(", "))));
    q.addBindValue(TestID);
    axlesReadOk_ = ok && q.exec();
    if (axlesReadOk_) {
        qrAxles.load(q, Database::axlesColumns());
    } else {
        if (open)
            db_.fail(q.lastError().text());
        qrAxles.clear();
    }
    if (wanted)
        emit readDone(axlesReadOk_, db_.lastError());
    else
        axlesReadOk_ = true;
}

bool TdmMain::TableTestsSelectWhere(const QString& condition, const QVariant& value) {
    QSqlQuery q(db_.connection());
    q.setForwardOnly(true);
    const bool ok = isConnected() &&
                    q.prepare(QStringLiteral("SELECT %1 FROM Tests WHERE (NOT DeleteFlag) AND %2 ORDER BY "
                                             "TestDTBegin, id")
                                  .arg(Database::testsColumns().join(QStringLiteral(", ")), condition));
    q.addBindValue(value);
    bool done = false;
    {
        const CallGuard::Scope call = db_.guarded();
        done = ok && q.exec();
    }
    if (!done && isConnected())
        db_.fail(q.lastError().text());
    qrTests.reopen(q, Database::testsColumns(), Database::testsDateColumns());
    dsTestsDataChange();
    return done;
}

bool TdmMain::TableTestsSelectOrder(int32_t OrderNumber) {
    return TableTestsSelectWhere(QStringLiteral("OrderNumber = ?"), OrderNumber);
}

bool TdmMain::TableTestsSelectId(int ID) {
    return TableTestsSelectWhere(QStringLiteral("id = ?"), ID);
}

void TdmMain::TableVerdictsSelect(int TestID) {
    verdict_.reset();
    if (!verdictsShown_ || !isConnected() || !db_.has(QStringLiteral("Verdicts")))
        return;
    const CallGuard::Scope call = db_.guarded();
    QSqlQuery q(db_.connection());
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT Category, Overall, Items FROM Verdicts WHERE TestID = ?")))
        return;
    q.addBindValue(TestID);
    if (!q.exec()) {
        db_.fail(q.lastError().text());
        return;
    }
    if (q.next())
        verdict_ = Verdict::fromStored(q.value(0).toString(), q.value(1).toString(), q.value(2).toString());
}

void TdmMain::dsTestsDataChange() {
    TableAxlesSelect(qrTests.currentId());
    TableVerdictsSelect(qrTests.currentId());
    emit testsDataChanged();
}

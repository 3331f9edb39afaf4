/*
 * Writes the stored tests of a span of days out of the station's database, which is opened only to
 * read, as one JSON document or PDF protocol per test, or as two CSV tables of tests and axles.
 * exportTests opens the database, counts the tests, makes the directory, then takes each
 * TestDocument from StoredDocuments::forEachInDays. A CSV row comes from one fixed list of named
 * extractors over the document's JSON, and an axle row from the axle's value names. Both tables
 * are committed only when every write and the read succeeded. A per-test file is committed on its
 * own; failures are counted, the first reason is kept, and one file-system sync follows.
 * exportTest finds the test by order number through a TdmMain, reads its document on a second
 * read-only connection and writes it as indented JSON.
 */
#include "TestsArchive.h"

#include "Database.h"
#include "DatabaseConfig.h"
#include "RegularFile.h"
#include "Settings.h"
#include "Station.h"
#include "StoredDocuments.h"
#include "TdmMain.h"
#include "TestDocument.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace TestsArchive {

namespace {

using ProtocolExport::Result;

// A field as spreadsheet importers read it: quoted when it holds the separator, a quote or a
// line break (or would lose a space at either end), with its quotes doubled.
QByteArray field(const QString& text) {
    // For example "a,b" and " x" (leading space) are quoted, while "ab" stays bare; an empty text
    // is never quoted and becomes an empty field.
    const bool quote = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
                       text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) ||
                       (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace()));
    QByteArray out = text.toUtf8();
    if (!quote)
        return out;
    // Quotes are doubled before the text is wrapped, so a"b is written as "a""b".
    out.replace('"', "\"\"");
    return '"' + out + '"';
}

// A value of the document as a field: null is an empty field, numbers as the document writes
// them, texts quoted where needed.
QByteArray field(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return {};
    case QJsonValue::Bool:
        return v.toBool() ? "true" : "false";
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // A whole number is written without a decimal point (12.0 gives 12); any other is written
        // in the shortest form that reads back the same value (12.5 gives 12.5).
        if (d == double(qint64(d)))
            return QByteArray::number(qint64(d));
        return QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::String:
        return field(v.toString());
    default:
        // An object is written as its compact JSON text, which the text overload then quotes
        // because it holds commas or quotes.
        return field(QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact)));
    }
}

// Fields are joined by commas with no trailing separator, and the line ends in CR LF; an empty
// list gives just the line end.
QByteArray line(const QList<QByteArray>& fields) {
    QByteArray out;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i)
            out += ',';
        out += fields[i];
    }
    return out + "\r\n";
}

// One column of tests.csv: its header name and how its value is taken from a test's JSON object.
struct TestsColumn {
    const char* name;
    std::function<QJsonValue(const QJsonObject&)> value;
};

// With b given, a names an object and b a key inside it; when a is missing or not an object, the
// result is undefined and field writes an empty field.
QJsonValue at(const QJsonObject& o, const char* a, const char* b = nullptr) {
    const QJsonValue v = o.value(QLatin1String(a));
    return b ? v.toObject().value(QLatin1String(b)) : v;
}

// This one list sets the column order of both testsHeader and testsLine, so a column added or
// moved here changes the header and every line together.
const std::vector<TestsColumn>& testsColumns() {
    static const std::vector<TestsColumn> columns = {
        {"id", [](const QJsonObject& o) { return at(o, "id"); }},
        {"revision", [](const QJsonObject& o) { return at(o, "revision"); }},
        {"orderNumber", [](const QJsonObject& o) { return at(o, "orderNumber"); }},
        {"begin", [](const QJsonObject& o) { return at(o, "begin"); }},
        {"end", [](const QJsonObject& o) { return at(o, "end"); }},
        {"standControllerId", [](const QJsonObject& o) { return at(o, "stand", "controllerId"); }},
        {"standType", [](const QJsonObject& o) { return at(o, "stand", "type"); }},
        {"standSerial", [](const QJsonObject& o) { return at(o, "stand", "serial"); }},
        {"softwareVersion", [](const QJsonObject& o) { return at(o, "stand", "softwareVersion"); }},
        {"verificationDate", [](const QJsonObject& o) { return at(o, "stand", "verificationDate"); }},
        {"unit", [](const QJsonObject& o) { return at(o, "unit"); }},
        {"vehicleType", [](const QJsonObject& o) { return at(o, "vehicle", "type"); }},
        {"registration", [](const QJsonObject& o) { return at(o, "vehicle", "registration"); }},
        {"vin", [](const QJsonObject& o) { return at(o, "vehicle", "vin"); }},
        {"category", [](const QJsonObject& o) { return at(o, "vehicle", "category"); }},
        {"axleCount", [](const QJsonObject& o) { return at(o, "axleCount"); }},
        {"weight", [](const QJsonObject& o) { return at(o, "totals", "weight"); }},
        {"serviceBrakeTotal", [](const QJsonObject& o) { return at(o, "totals", "serviceBrake"); }},
        {"parkingBrakeTotal", [](const QJsonObject& o) { return at(o, "totals", "parkingBrake"); }},
        {"serviceBrakeEfficiency", [](const QJsonObject& o) { return at(o, "efficiency", "serviceBrake"); }},
        {"parkingBrakeEfficiency", [](const QJsonObject& o) { return at(o, "efficiency", "parkingBrake"); }},
        {"verdict", [](const QJsonObject& o) { return at(o, "verdict", "overall"); }},
    };
    return columns;
}

// describe names the database in messages; withRecording comes from the station's settings and
// decides whether recordings are read with each document.
struct OpenDatabase {
    Database db;
    QString why;
    QString describe;
    bool withRecording = false;
};

// The station's own database, opened only to read, whether or not the station has it on.
bool openDatabase(const Station& station, OpenDatabase& d) {
    const Settings settings = loadSettings(station.settingsFile);
    d.withRecording = settings.ExportRecording;
    std::optional<DatabaseConfig> config =
        DatabaseConfig::fromSettings(settings, station.databaseFile(), &d.why);
    // Without a configuration, describe falls back to the station's file path, so the caller's
    // message still names what could not be opened.
    if (!config) {
        d.describe = station.databaseFile();
        return false;
    }
    // Set before open, so an export never writes to the station's database.
    config->readOnly = true;
    d.describe = config->describe();
    if (!d.db.open(*config)) {
        d.why = d.db.lastError();
        return false;
    }
    return true;
}

} // namespace

// The name is lowercased before comparing, so "CSV" and "Json" are accepted.
std::optional<Format> formatNamed(const QString& name) {
    const QString n = name.toLower();
    if (n == QLatin1String("json"))
        return Format::Json;
    if (n == QLatin1String("csv"))
        return Format::Csv;
    if (n == QLatin1String("pdf"))
        return Format::Pdf;
    return std::nullopt;
}

// For order number 57 and id 12 this gives <minute>_57_12.json; the two-argument arg fills %3 and
// %4 in one pass, so a % marker inside the id is not substituted again.
QString fileNameOf(const TestDocument& d, const QString& extension) {
    return QStringLiteral("%1_%2_%3.%4")
        .arg(d.begin.toString(QStringLiteral("yyyy-MM-dd_HH-mm")))
        .arg(d.orderNumber)
        .arg(d.id, extension);
}

QByteArray testsHeader() {
    QList<QByteArray> names;
    for (const TestsColumn& c : testsColumns())
        names << QByteArray(c.name);
    return line(names);
}

QByteArray testsLine(const TestDocument& d) {
    const QJsonObject o = d.toJson();
    QList<QByteArray> fields;
    for (const TestsColumn& c : testsColumns())
        fields << field(c.value(o));
    return line(fields);
}

// The first three columns are the test's id, its order number and the axle's number.
QByteArray axlesHeader() {
    // The axle's values under the names its document gives them, measured and derived.
    QList<QByteArray> names{"id", "orderNumber", "number"};
    for (const QString& n : AxleRecord::valueNames())
        names << n.toUtf8();
    return line(names);
}

QByteArray axlesLines(const TestDocument& d) {
    // Built once and split back into names; trimmed removes the CR LF first. Every name from index
    // 2 on ("number" and the axle's value names) is a key looked up in each axle object.
    static const QList<QByteArray> header = axlesHeader().trimmed().split(',');
    const QJsonObject o = d.toJson();
    QByteArray out;
    // A document without axles yields no lines, because a missing "axles" key reads as an empty
    // array.
    for (const QJsonValue& a : o[QStringLiteral("axles")].toArray()) {
        const QJsonObject axle = a.toObject();
        QList<QByteArray> fields{field(QJsonValue(d.id)), QByteArray::number(d.orderNumber)};
        for (qsizetype i = 2; i < header.size(); ++i)
            fields << field(axle.value(QString::fromUtf8(header[i])));
        out += line(fields);
    }
    return out;
}

// Opens the database, rejects an empty span before any directory is made, then takes the CSV
// branch or the one-file-per-test branch.
Result exportTests(const Station& station, const QDate& from, const QDate& to, const QString& dir, Format format,
                   const Progress& progress) {
    OpenDatabase d;
    if (!openDatabase(station, d))
        return {ProtocolExport::NoDatabase, QStringLiteral("cannot open the test database %1: %2").arg(d.describe, d.why)};
    // total feeds the progress callback and the empty-span check.
    const int total = StoredDocuments::countInDays(d.db, from, to);
    const QString days = QStringLiteral("%1..%2").arg(from.toString(Qt::ISODate), to.toString(Qt::ISODate));
    if (total == 0)
        return {ProtocolExport::NoSuchTest, QStringLiteral("no stored test on the days %1 in %2").arg(days, d.describe)};
    if (!QDir().mkpath(dir))
        return {ProtocolExport::NotWritten, QStringLiteral("cannot make the directory %1").arg(dir)};

    // done counts the tests visited and failed those not written; failure keeps only the first
    // reason.
    int done = 0, failed = 0;
    QString firstFailure;
    const auto failure = [&](const QString& why) {
        if (failed++ == 0)
            firstFailure = why;
    };
    QString why;
    bool read = true;
    if (format == Format::Csv) {
        RegularFile::AtomicFile tests(QDir(dir).filePath(QStringLiteral("tests.csv")));
        RegularFile::AtomicFile axles(QDir(dir).filePath(QStringLiteral("axles.csv")));
        // The chain stops at its first failing step, and that step leaves its reason in why.
        bool ok = tests.open(&why) && axles.open(&why) && tests.write(testsHeader(), &why) &&
                  axles.write(axlesHeader(), &why);
        if (ok) {
            read = StoredDocuments::forEachInDays(
                d.db, from, to,
                [&](const TestDocument& doc) {
                    // The callback reports whether both lines were written, and done counts the
                    // test either way.
                    ok = tests.write(testsLine(doc), &why) && axles.write(axlesLines(doc), &why);
                    if (progress)
                        progress(++done, total);
                    return ok;
                },
                &why);
        }
        // Neither table is committed unless every line was written and the read ran to the end.
        if (ok && read)
            ok = tests.commit(&why) && axles.commit(&why);
        // A read failure is reported first, as NoDatabase, even when a write also failed.
        if (!read)
            return {ProtocolExport::NoDatabase,
                    QStringLiteral("cannot read the tests of %1: %2 (no table was written)").arg(d.describe, why)};
        if (!ok)
            return {ProtocolExport::NotWritten, QStringLiteral("cannot write the tables: %1").arg(why)};
        return {ProtocolExport::Written, QStringLiteral("%1 tests of %2 written to %3 (tests.csv, axles.csv)")
                                             .arg(done)
                                             .arg(days, QDir(dir).absolutePath())};
    }

    // This callback always returns true, so one file that cannot be written does not stop the
    // tests after it.
    read = StoredDocuments::forEachInDays(
        d.db, from, to,
        [&](const TestDocument& doc) {
            QString error;
            if (format == Format::Json) {
                RegularFile::AtomicFile file(QDir(dir).filePath(fileNameOf(doc, QStringLiteral("json"))), false);
                if (!file.open(&error) || !file.write(doc.toBytes(), &error) || !file.commit(&error))
                    failure(error);
            } else {
                // The PDF is written by the protocol export from the stored id, and any outcome
                // other than Written counts as a failure with its text.
                const Result r = ProtocolExport::exportProtocol(station, true, doc.storedId,
                                                                QDir(dir).filePath(fileNameOf(doc, QStringLiteral("pdf"))));
                if (r.outcome != ProtocolExport::Written)
                    failure(r.text);
            }
            if (progress)
                progress(++done, total);
            return true;
        },
        &why, format == Format::Json && d.withRecording);
    // One sync for every file rather than one each: the files are on disk when this says so.
    QString syncError;
    // Syncs only when at least one file was written; for example, with 5 done and 5 failed there
    // is nothing to sync.
    if (done > failed && !RegularFile::syncFileSystem(dir, &syncError))
        failure(syncError);
    // With 10 tests visited and 2 failed, this reads "8 of 10 tests of ...".
    const QString summary = QStringLiteral("%1 of %2 tests of %3 written to %4")
                                .arg(done - failed)
                                .arg(done)
                                .arg(days, QDir(dir).absolutePath());
    // A read that broke off still reports how many files were written up to that point.
    if (!read)
        return {ProtocolExport::NoDatabase,
                QStringLiteral("%1; the database could not be read further: %2").arg(summary, why)};
    if (failed)
        return {ProtocolExport::NotWritten,
                QStringLiteral("%1; %2 could not be written, the first because: %3").arg(summary).arg(failed).arg(firstFailure)};
    return {ProtocolExport::Written, summary};
}

// The test is found through a TdmMain on the module's own connection, then read again whole on a
// second read-only connection that follows the station's settings.
Result exportTest(const Station& station, int orderNumber, const QString& file) {
    TdmMain dm;
    const Result found = ProtocolExport::findTest(station, false, orderNumber, dm, QStringLiteral("--export-protocol-id"));
    if (found.outcome != ProtocolExport::Written)
        return found;
    // The found test is taken as the first row of the list the search left.
    const int id = dm.qrTests.value(0, QStringLiteral("id")).toInt();
    OpenDatabase d;
    if (!openDatabase(station, d))
        return {ProtocolExport::NoDatabase, QStringLiteral("cannot open the test database %1: %2").arg(d.describe, d.why)};
    QString why;
    const std::optional<TestDocument> doc = StoredDocuments::read(d.db, id, &why, d.withRecording);
    if (!doc)
        return {ProtocolExport::NoDatabase, QStringLiteral("cannot read test %1: %2").arg(orderNumber).arg(why)};
    // Written indented, unlike the per-test files of exportTests, which use the document's own
    // bytes.
    QByteArray bytes = QJsonDocument(doc->toJson()).toJson(QJsonDocument::Indented);
    if (!ProtocolExport::writeFile(file, bytes, &why))
        return {ProtocolExport::NotWritten, QStringLiteral("cannot write the document: %1").arg(why)};
    // The message names the standard output when file is the StandardOutput marker rather than a
    // path.
    const QString where = file == ProtocolExport::StandardOutput ? QStringLiteral("the standard output") : file;
    return {ProtocolExport::Written, QStringLiteral("the document of test %1 (id %2, revision %3) written to %4")
                                         .arg(orderNumber)
                                         .arg(doc->id)
                                         .arg(doc->revision)
                                         .arg(where)};
}

} // namespace TestsArchive

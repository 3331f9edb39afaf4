#include "ProtocolExport.h"

#include "DatabaseConfig.h"
#include "LocaleText.h"
#include "PrintForm.h"
#include "RecordView.h"
#include "RecordingChart.h"
#include "RecordingRow.h"
#include "RegularFile.h"
#include "Limits.h"
#include "Settings.h"
#include "Station.h"
#include "TdmMain.h"

#include <QBuffer>
#include <QLabel>
#include <QPdfWriter>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace ProtocolExport {

namespace {

QString describeTest(const TestsModel& tests, int row) {
    return QStringLiteral("id %1 of %2")
        .arg(tests.value(row, QStringLiteral("id")).toInt())
        .arg(tests.value(row, QStringLiteral("TestDTBegin")).toDateTime().toString(
            QStringLiteral("dd.MM.yyyy hh:mm:ss")));
}

bool writeToStandardOutput(const QByteArray& data, QString* error) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n =
            ::write(STDOUT_FILENO, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error =
                QStringLiteral("the standard output: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

Result findTest(const Station& station, bool byId, int number, TdmMain& dm, const QString& idOption) {
    // The station's own database, whether or not the station itself has it switched on.
    QString why;
    std::optional<DatabaseConfig> config =
        DatabaseConfig::fromSettings(loadSettings(station.settingsFile), station.databaseFile(), &why);
    if (config)
        config->readOnly = true;
    // The verdict is printed as F9 prints it: when the station has the centre's limits.
    dm.setVerdictsShown(loadLimits(station.path(limitsFileName())).present);
    if (!config || !dm.DatabaseConnect(*config))
        return {NoDatabase, QStringLiteral("cannot open the test database %1: %2")
                                .arg(config ? config->describe() : station.databaseFile(),
                                     config ? dm.lastError() : why)};
    const bool read = byId ? dm.TableTestsSelectId(number) : dm.TableTestsSelectOrder(number);
    if (!read)
        return {NoDatabase,
                QStringLiteral("cannot read the tests of %1: %2").arg(config->describe(), dm.lastError())};

    const TestsModel& tests = dm.qrTests;
    const QString named = byId ? QStringLiteral("id %1").arg(number) : QStringLiteral("order number %1").arg(number);
    if (tests.rowCount() == 0)
        return {NoSuchTest, QStringLiteral("no stored test has %1 in %2").arg(named, config->describe())};
    if (tests.rowCount() > 1) {
        QStringList which;
        for (int r = 0; r < tests.rowCount(); ++r)
            which << describeTest(tests, r);
        return {Ambiguous, QStringLiteral("%1 names %2 tests (%3); name one with %4 ID")
                               .arg(named)
                               .arg(tests.rowCount())
                               .arg(which.join(QStringLiteral(", ")), idOption)};
    }
    return {Written, QString()};
}

QString describeTest(const TdmMain& dm, int row) {
    return describeTest(dm.qrTests, row);
}

bool writeFile(const QString& file, const QByteArray& data, QString* error) {
    return file == StandardOutput ? writeToStandardOutput(data, error) : RegularFile::writeAtomically(file, data, error);
}

Result exportProtocol(const Station& station, bool byId, int number, const QString& file) {
    TdmMain dm;
    const Result found = findTest(station, byId, number, dm, QStringLiteral("--export-protocol-id"));
    if (found.outcome != Written)
        return found;
    const TestsModel& tests = dm.qrTests;

    // With diagrams on, a test with a recording gets them on a second page.
    StoredRecording stored;
    if (loadSettings(station.settingsFile).fDiagrams)
        stored = readRecording(dm.database(), tests.value(0, QStringLiteral("id")).toInt());
    const QString unit = LocaleText::unitOf(tests.value(0, QStringLiteral("MeasureUnit")).toLongLong()).text;

    RecordView view;
    view.ShowInfo(tests, 0, dm.qrAxles, dm.currentVerdict() ? &*dm.currentVerdict() : nullptr);
    QBuffer pdf;
    pdf.open(QIODevice::WriteOnly);
    {
        const ProtocolPage page = protocolPage();
        QPdfWriter writer(&pdf);
        writer.setPageLayout(page.layout);
        writer.setResolution(page.resolution);
        writer.setCreator(QStringLiteral("Mirvane"));
        writer.setTitle(QStringLiteral("Протокол испытания № ") + view.lbOrderNumber->text());
        QString error;
        NextPage diagramPage;
        if (stored.state == StoredRecording::Present && !stored.recording.empty())
            diagramPage = [&](QPainter& p, QPagedPaintDevice& device) {
                RecordingChart::drawPage(p, QRectF(0, 0, device.width(), device.height()), device.logicalDpiY(),
                                         stored.recording, view.lbOrderNumber->text(), unit);
            };
        if (PrintForm(view, RecordView::PrintTag, writer, &error, diagramPage) < 0)
            return {NotWritten, QStringLiteral("cannot draw the protocol: %1").arg(error)};
    }
    QString error;
    const bool toOutput = file == StandardOutput;
    if (toOutput ? !writeToStandardOutput(pdf.data(), &error)
                 : !RegularFile::writeAtomically(file, pdf.data(), &error))
        return {NotWritten, QStringLiteral("cannot write the PDF file: %1").arg(error)};
    return {Written, QStringLiteral("protocol of test %1 (order number %2) written to %3")
                         .arg(describeTest(tests, 0), view.lbOrderNumber->text(),
                              toOutput ? QStringLiteral("the standard output") : file)};
}

} // namespace ProtocolExport

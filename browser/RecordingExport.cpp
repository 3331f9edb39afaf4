/*
 * Exports a stored test recording as CSV and checks a test's signature, for the command line. Both
 * exportRecording and verify look up the test with ProtocolExport::findTest. Any Result from it
 * that is not Written is passed back unchanged. Each then returns an outcome and a message
 * describing what happened.
 */
#include "RecordingExport.h"

#include "AnsiText.h"
#include "RecordingRow.h"
#include "Station.h"
#include "StationKey.h"
#include "TdmMain.h"
#include "TestSignature.h"

namespace RecordingExport {

using ProtocolExport::Result;

// One CSV line per reply, after a fixed header line. The reserve assumes about 64 bytes per reply.
QByteArray csv(const Recording& r) {
    using namespace StandRegisters::Routine;
    QByteArray out = "t_ms,state,left_bar,right_bar,left_readout,right_readout,left_lamps,right_lamps,decimals,axle,"
                     "text\n";
    out.reserve(out.size() + qsizetype(r.replies.size()) * 64);
    // The readout is written signed, and the no-value word becomes an empty field.
    auto readout = [](uint16_t w) { return w == 0x8000 ? QByteArray() : QByteArray::number(int16_t(w)); };
    for (const RecordedReply& reply : r.replies) {
        const auto& w = reply.words;
        QByteArray bytes;
        // Each text word holds two characters, high byte first. Zero bytes are dropped before the
        // bytes are decoded as ANSI text and re-encoded as UTF-8.
        for (int i = 0; i < TextWords; ++i)
            for (uint8_t b : {uint8_t(w[size_t(Text + i)] >> 8), uint8_t(w[size_t(Text + i)] & 0xFF)})
                if (b != 0)
                    bytes.append(char(b));
        QByteArray text = AnsiText::decode(bytes).toUtf8();
        // The text field is written in double quotes, so quotes inside it are doubled and commas
        // inside it do not split the line.
        text.replace('"', "\"\"");
        out += QByteArray::number(reply.tMs) + ',' + QByteArray::number(w[State]) + ',' +
               QByteArray::number(w[LeftBar]) + ',' + QByteArray::number(w[RightBar]) + ',' +
               readout(w[LeftReadout]) + ',' + readout(w[RightReadout]) + ',' + QByteArray::number(w[LeftLamps]) +
               ',' + QByteArray::number(w[RightLamps]) + ',' + QByteArray::number(w[Decimals]) + ',' +
               QByteArray::number(w[Axle]) + ",\"" + text + "\"\n";
    }
    return out;
}

Result exportRecording(const Station& station, bool byId, int number, const QString& file) {
    TdmMain dm;
    const Result found = ProtocolExport::findTest(station, byId, number, dm, QStringLiteral("--export-recording-id"));
    if (found.outcome != ProtocolExport::Written)
        return found;
    const int id = dm.qrTests.value(0, QStringLiteral("id")).toInt();
    // An unreadable recording fails the export. An absent or empty one still writes a CSV holding
    // only the header line, and reports that.
    const StoredRecording stored = readRecording(dm.database(), id);
    if (stored.state == StoredRecording::Unreadable)
        return {ProtocolExport::NotWritten,
                QStringLiteral("the recording of test %1 cannot be read: %2").arg(ProtocolExport::describeTest(dm, 0),
                                                                               stored.why)};
    QString error;
    // The file is written before the absence check, so a successful export always leaves an
    // output, even if it holds only the header.
    if (!ProtocolExport::writeFile(file, csv(stored.recording), &error))
        return {ProtocolExport::NotWritten, QStringLiteral("cannot write the CSV file: %1").arg(error)};
    const QString where = file == ProtocolExport::StandardOutput ? QStringLiteral("the standard output") : file;
    if (stored.state == StoredRecording::Absent || stored.recording.empty())
        return {ProtocolExport::Written, QStringLiteral("test %1 (order number %2) was stored without a recording: "
                                                        "%3 holds the header line only")
                                             .arg(ProtocolExport::describeTest(dm, 0))
                                             .arg(dm.qrTests.value(0, QStringLiteral("OrderNumber")).toInt())
                                             .arg(where)};
    // The duration is reported in seconds with one decimal.
    return {ProtocolExport::Written, QStringLiteral("recording of test %1 (order number %2, %3 replies, %4 s) written "
                                                    "to %5")
                                         .arg(ProtocolExport::describeTest(dm, 0))
                                         .arg(dm.qrTests.value(0, QStringLiteral("OrderNumber")).toInt())
                                         .arg(stored.recording.sampleCount())
                                         .arg(stored.recording.durationMs() / 1000.0, 0, 'f', 1)
                                         .arg(where)};
}

Result verify(const Station& station, bool byId, int number, const QString& keyFile) {
    QString why;
    // With no key file given, the key comes from the station's directory. Without a key, verify
    // fails before the database is opened.
    const std::optional<PublicKey> key =
        keyFile.isEmpty() ? PublicKey::ofStation(station.dir, &why) : PublicKey::fromFile(keyFile, &why);
    if (!key)
        return {ProtocolExport::NotWritten, QStringLiteral("no public key to check with: %1").arg(why)};
    TdmMain dm;
    const Result found = ProtocolExport::findTest(station, byId, number, dm, QStringLiteral("--verify-id"));
    if (found.outcome != ProtocolExport::Written)
        return found;
    const int id = dm.qrTests.value(0, QStringLiteral("id")).toInt();
    const QString test = QStringLiteral("test %1 (order number %2)")
                             .arg(ProtocolExport::describeTest(dm, 0))
                             .arg(dm.qrTests.value(0, QStringLiteral("OrderNumber")).toInt());
    const TestSignature::Check c = TestSignature::verify(dm.database(), id, *key);
    // Intact, Altered and Unsigned each return their own outcome. Altered lists what differs,
    // joined by "; ". Failed breaks out and is reported as NoDatabase with the check's error.
    switch (c.outcome) {
    case TestSignature::Check::Intact:
        return {ProtocolExport::Written, QStringLiteral("%1 is as the station stored it (signature valid)").arg(test)};
    case TestSignature::Check::Altered:
        return {ProtocolExport::Altered,
                QStringLiteral("%1 was ALTERED after the station stored it; what differs: %2")
                    .arg(test, c.differences.join(QStringLiteral("; ")))};
    case TestSignature::Check::Unsigned:
        return {ProtocolExport::Unsigned,
                QStringLiteral("%1 was stored without a signature (by an earlier release, or without a station key): "
                               "it cannot be checked")
                    .arg(test)};
    case TestSignature::Check::Failed:
        break;
    }
    return {ProtocolExport::NoDatabase, QStringLiteral("cannot check %1: %2").arg(test, c.error)};
}

} // namespace RecordingExport

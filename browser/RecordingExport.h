#pragma once

#include "ProtocolExport.h"
#include "Recording.h"

#include <QByteArray>
#include <QString>

struct Station;

// A stored test's recording as a CSV file, and the check of a stored test against the
// station's signature. Both name the test as --export-protocol does and end with its exit
// codes.
namespace RecordingExport {

// The recording as CSV: a header line naming the columns, then one line per reply: its time
// in ms from the first, the stand's state, the two bar values, the two readouts as signed
// numbers (empty for "no value"), the two indicator words, the decimals, the axle and the
// message text (quoted).
QByteArray csv(const Recording& r);

ProtocolExport::Result exportRecording(const Station& station, bool byId, int number, const QString& file);

// Written when the test is as the station stored it, Altered (naming what differs) or
// Unsigned; keyFile: the auditor's copy of the station's public key (empty: the station's own).
ProtocolExport::Result verify(const Station& station, bool byId, int number, const QString& keyFile);

} // namespace RecordingExport

#pragma once

#include "Database.h"
#include "TestWriter.h"

// A station's storing connection as the storage thread has it: a connection of its own and the
// writer that stores finished tests through it.
struct StoringConnection {
    Database db;
    TestWriter writer{db};

    bool DatabaseConnect(const DatabaseConfig& c) { return db.open(c); }
    bool DatabaseConnect(const QString& sqliteFile) { return db.open(DatabaseConfig::sqlite(sqliteFile)); }
    TestWriter::StoreResult TableTestsStore(const TestRecord& t) { return writer.TableTestsStore(t); }
    QString lastError() const { return db.lastError(); }
    void close() { db.close(); }
};

#pragma once

#include <QLoggingCategory>

// The station's error output: one logging category a room, so that a service engineer can
// turn a room's lines on or off (QT_LOGGING_RULES="mirvane.storage.info=false"). Each line is
// printed as "mirvane: TEXT", as the station has always written it.
Q_DECLARE_LOGGING_CATEGORY(lcApp)        // mirvane.app: start-up, the window, the command line
Q_DECLARE_LOGGING_CATEGORY(lcLink)       // mirvane.link: the stand's line
Q_DECLARE_LOGGING_CATEGORY(lcResults)    // mirvane.results: the hand-over and the protocol file
Q_DECLARE_LOGGING_CATEGORY(lcStorage)    // mirvane.storage: the outbox and the database
Q_DECLARE_LOGGING_CATEGORY(lcAutomation) // mirvane.automation: the automation interface
Q_DECLARE_LOGGING_CATEGORY(lcDelivery)   // mirvane.delivery: documents sent to the centre's system

namespace Log {
// Routes the station's categories to the error output in its own form; every other message
// keeps Qt's. Called once, first thing in main (and by the tests' main).
void install();
} // namespace Log

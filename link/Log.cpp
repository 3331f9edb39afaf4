#include "Log.h"

#include <cstdio>
#include <cstring>

Q_LOGGING_CATEGORY(lcApp, "mirvane.app")
Q_LOGGING_CATEGORY(lcLink, "mirvane.link")
Q_LOGGING_CATEGORY(lcResults, "mirvane.results")
Q_LOGGING_CATEGORY(lcStorage, "mirvane.storage")
Q_LOGGING_CATEGORY(lcAutomation, "mirvane.automation")
Q_LOGGING_CATEGORY(lcDelivery, "mirvane.delivery")

namespace {

QtMessageHandler qtHandler = nullptr;

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (context.category && std::strncmp(context.category, "mirvane.", 8) == 0) {
        // Whole lines, at once: the storage's thread writes here too.
        const QByteArray line = "mirvane: " + message.toLocal8Bit() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
        return;
    }
    if (qtHandler)
        qtHandler(type, context, message);
}

} // namespace

namespace Log {

void install() {
    QtMessageHandler previous = qInstallMessageHandler(handle);
    if (previous != handle)
        qtHandler = previous;
}

} // namespace Log

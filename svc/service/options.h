// glowd's command line: where the data and the database are, where to
// listen and with which certificate, how long a login lasts. Safe by
// default: it listens on 127.0.0.1, and plain HTTP on any other address is
// refused (before anything listens) unless --insecure says so.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "service/service.h"

namespace glow::svc {

enum class CommandLine { Run, Help, Refused };

// Fills *options from the arguments (the program's name first). Help: the
// text in *message; Refused: the reason in *message.
CommandLine parseCommandLine(const QStringList& arguments, ServiceOptions* options,
                             QString* message);

// "127.0.0.1:8080", "[::1]:8443", "localhost:8080", "0.0.0.0:80".
bool parseListen(const QString& text, QHostAddress* address, quint16* port);
// "12h", "30m", "90s", "2d" (a plain number: hours), in milliseconds.
std::optional<qint64> parseDuration(const QString& text);
// The fleet options of --node-name and its companions into options->fleet;
// false with the reason in *error.
bool parseFleetOptions(const QString& name, const QString& advertise, const QString& secretFile,
                       const QString& caFile, const QString& offlineAfter, ServiceOptions* options,
                       QString* error);
// The TLS setup of a PEM certificate (with its chain) and its private key.
std::optional<QSslConfiguration> loadTls(const QString& certificateFile, const QString& keyFile,
                                         QString* error);

}  // namespace glow::svc

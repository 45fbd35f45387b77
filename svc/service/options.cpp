/*
 * Turns glowd's command line into ServiceOptions, refusing bad input with a reason before the
 * service is built. parseCommandLine declares the options, checks them in a fixed order and calls
 * the smaller parsers for the listen address, durations, fleet settings and TLS files. The first
 * problem ends the parsing, so *options may be partly filled when the result is Refused and should
 * be used only after Run.
 */
#include "service/options.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QUrl>

#include "fleet/node_auth.h"

namespace glow::svc {

bool parseListen(const QString& text, QHostAddress* address, quint16* port) {
    // Group 1 is a bracketed host, group 2 a bare one without colons. An IPv6 address must
    // therefore be bracketed: "[::1]:8080" matches, while "::1:8080" does not, since its port
    // could not be told from the address.
    static const QRegularExpression form(
        QStringLiteral("^(?:\\[([0-9A-Fa-f:.]+)\\]|([^:\\[\\]]+)):([0-9]{1,5})$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch()) return false;
    const QString host = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
    // Five digits at most, so toInt cannot overflow; 99999 gets this far and is refused by the
    // next check. Port 0 passes and leaves the choice to the system.
    const int number = m.captured(3).toInt();
    if (number > 65535) return false;
    QHostAddress parsed;
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        parsed = QHostAddress(QHostAddress::LocalHost);
    else if (!parsed.setAddress(host))
        return false;
    if (!m.captured(1).isEmpty() && parsed.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    *address = parsed;
    *port = quint16(number);
    return true;
}

std::optional<qint64> parseDuration(const QString& text) {
    // Seven digits keep the product within 64 bits: 9999999d is about 8.6e14 ms.
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,7})([smhd]?)$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    const qint64 value = m.captured(1).toLongLong();
    const QString unit = m.captured(2);
    // An empty unit falls through to hours together with "h", so "12" and "12h" both give
    // 43200000, and "90s" gives 90000.
    const qint64 scale = unit == QLatin1String("s")   ? 1000
                         : unit == QLatin1String("m") ? 60 * 1000
                         : unit == QLatin1String("d") ? 24 * 3600 * 1000
                                                      : 3600 * 1000;
    // The pattern has no sign, so this catches zero: "0s" is refused instead of meaning something
    // that ends at once.
    if (value <= 0) return std::nullopt;
    return value * scale;
}

std::optional<QSslConfiguration> loadTls(const QString& certificateFile, const QString& keyFile,
                                         QString* error) {
    // The reason is optional here: a null error just drops it.
    auto refuse = [&](const QString& why) -> std::optional<QSslConfiguration> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (!QSslSocket::supportsSsl())
        return refuse(QStringLiteral("TLS is not available (Qt's TLS backend is missing)"));
    QFile certificates(certificateFile);
    if (!certificates.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("cannot read the certificate %1").arg(certificateFile));
    // The order in the file matters: the first certificate is the server's own, followed by the
    // intermediates that lead to its issuer.
    const QList<QSslCertificate> chain =
        QSslCertificate::fromData(certificates.readAll(), QSsl::Pem);
    if (chain.isEmpty() || chain.first().isNull())
        return refuse(QStringLiteral("%1 holds no PEM certificate").arg(certificateFile));
    QFile keyText(keyFile);
    if (!keyText.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("cannot read the private key %1").arg(keyFile));
    const QByteArray keyBytes = keyText.readAll();
    QSslKey key;
    // QSslKey has to be told the algorithm, and a PEM file may hold any of these, so each is tried
    // until one parses. No passphrase is passed, so an encrypted key stays null and ends in the
    // refusal below.
    for (QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        key = QSslKey(keyBytes, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull()) break;
    }
    if (key.isNull())
        return refuse(QStringLiteral("%1 holds no unencrypted PEM private key (RSA, EC or DSA)")
                          .arg(keyFile));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    // For the server side this means clients are not asked for a certificate; they identify
    // themselves with tokens instead.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return tls;
}

// Everything is gathered in a local FleetOptions and assigned at the very end, so a refusal leaves
// options->fleet untouched. Unlike loadTls, this needs a non-null error, because refuse writes to
// it unchecked.
bool parseFleetOptions(const QString& name, const QString& advertise, const QString& secretFile,
                       const QString& caFile, const QString& offlineAfter, ServiceOptions* options,
                       QString* error) {
    auto refuse = [&](const QString& why) {
        *error = why;
        return false;
    };
    // With Unicode properties on, \w also covers letters and digits outside ASCII, so a node can
    // have a Chinese name. Spaces and slashes are excluded.
    static const QRegularExpression nameForm(QStringLiteral("^[\\w.-]{1,64}$"),
                                             QRegularExpression::UseUnicodePropertiesOption);
    if (!nameForm.match(name).hasMatch())
        return refuse(
            QStringLiteral("--node-name: \"%1\" is not a name of 1 to 64 letters, digits, "
                           "'.', '-' or '_'")
                .arg(name));
    FleetOptions fleet;
    fleet.nodeName = name;
    if (!advertise.isEmpty()) {
        const QUrl url(advertise, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty() ||
            (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) ||
            (!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery() ||
            !url.userInfo().isEmpty())
            return refuse(QStringLiteral("--advertise: \"%1\" is not an address such as "
                                         "https://node-a.example:8443")
                              .arg(advertise));
        // Drops the tolerated trailing slash, so both spellings of an address are stored alike.
        fleet.advertise = url.toString(QUrl::RemovePath);
    }
    if (secretFile.isEmpty())
        return refuse(
            QStringLiteral("--node-name needs --node-secret-file: the secret the "
                           "nodes sign their requests to each other with"));
    // readNodeSecret puts its own reason into *error, so it is passed on as it is.
    std::optional<QByteArray> secret = readNodeSecret(secretFile, error);
    if (!secret) return false;
    fleet.secret = *secret;
    if (!caFile.isEmpty()) {
        QFile file(caFile);
        if (!file.open(QIODevice::ReadOnly))
            return refuse(QStringLiteral("cannot read the certificates %1").arg(caFile));
        // fromData skips what it cannot parse and returns an empty list when nothing is left,
        // which is why emptiness is the test for a bad file.
        fleet.caCertificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        if (fleet.caCertificates.isEmpty())
            return refuse(QStringLiteral("%1 holds no PEM certificate").arg(caFile));
    }
    std::optional<qint64> limit = parseDuration(offlineAfter);
    // The lower bound also keeps the heartbeat derived from it from becoming too frequent: 2s
    // gives one every 400 ms.
    if (!limit || *limit < 2000)
        return refuse(QStringLiteral("--node-offline-after: \"%1\" is not a time of 2s or more")
                          .arg(offlineAfter));
    fleet.offlineAfter = std::chrono::milliseconds(*limit);
    // Five intervals fit into the limit, so a single late heartbeat does not make a node look
    // offline. The default 15s gives one every 3 seconds.
    fleet.heartbeat = std::chrono::milliseconds(*limit / 5);
    // A set options->fleet is what makes Service::start build a Fleet.
    options->fleet = fleet;
    return true;
}

CommandLine parseCommandLine(const QStringList& arguments, ServiceOptions* options,
                             QString* message) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "glowd: the site as a headless service with an HTTP API (JSON under /api/v1, described "
        "at /api/v1/openapi.json)."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption dataDir(QStringLiteral("data-dir"),
                                     QStringLiteral("The data folder (else $GLOWDESK_DATA_DIR)."),
                                     QStringLiteral("DIR"));
    const QCommandLineOption listen(
        QStringLiteral("listen"),
        QStringLiteral("Address and port to listen on (default 127.0.0.1:8080; port 0: any free "
                       "port)."),
        QStringLiteral("ADDR:PORT"), QStringLiteral("127.0.0.1:8080"));
    const QCommandLineOption certificate(
        QStringLiteral("tls-cert"),
        QStringLiteral("Serve HTTPS with this PEM certificate (and its chain)."),
        QStringLiteral("FILE"));
    const QCommandLineOption key(QStringLiteral("tls-key"),
                                 QStringLiteral("The certificate's PEM private key."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption insecure(
        QStringLiteral("insecure"),
        QStringLiteral("Allow plain HTTP on an address other than loopback (passwords and tokens "
                       "then cross the network in the clear)."));
    const QCommandLineOption database(
        QStringLiteral("database"),
        QStringLiteral("The shared database: postgresql://[user@]host[:port]/db (the password "
                       "from ~/.pgpass or PGPASSWORD) or a SQLite file (else $GLOW_DATABASE, "
                       "else set.ini [操作日志] 数据库, else glow.db in the data folder)."),
        QStringLiteral("URL"));
    const QCommandLineOption lifetime(
        QStringLiteral("token-lifetime"),
        QStringLiteral("How long a login lasts: 90s, 30m, 12h, 7d (default 12h)."),
        QStringLiteral("TIME"), QStringLiteral("12h"));
    const QCommandLineOption nodeName(
        QStringLiteral("node-name"),
        QStringLiteral("Join a fleet as this node: several glowd nodes, each with its own data "
                       "folder and signs, share one PostgreSQL --database. Needs "
                       "--node-secret-file."),
        QStringLiteral("NAME"));
    const QCommandLineOption advertise(
        QStringLiteral("advertise"),
        QStringLiteral("The address other nodes reach this node's API at, e.g. "
                       "https://node-a.example:8443 (default: the --listen address)."),
        QStringLiteral("URL"));
    const QCommandLineOption nodeSecret(
        QStringLiteral("node-secret-file"),
        QStringLiteral("A file with the secret all nodes of the fleet share (at least 32 bytes, "
                       "readable by no other user): nodes sign the requests they pass on with "
                       "it."),
        QStringLiteral("FILE"));
    const QCommandLineOption nodeCa(
        QStringLiteral("node-ca"),
        QStringLiteral("PEM certificates to trust for nodes with an https address (default: the "
                       "system's)."),
        QStringLiteral("FILE"));
    const QCommandLineOption offlineAfter(
        QStringLiteral("node-offline-after"),
        QStringLiteral("A node whose heartbeat is older than this is offline and its signs show "
                       "\"节点离线\" (default 15s; the heartbeat is every fifth of it)."),
        QStringLiteral("TIME"), QStringLiteral("15s"));
    parser.addOptions({help, dataDir, listen, certificate, key, insecure, database, lifetime,
                       nodeName, advertise, nodeSecret, nodeCa, offlineAfter});

    auto refuse = [&](const QString& why) {
        *message = why;
        return CommandLine::Refused;
    };
    // parse() reports errors back, whereas process() would print them and exit the program itself.
    if (!parser.parse(arguments)) return refuse(parser.errorText());
    // Help is answered before any check of values, so it works without a data folder. An unknown
    // option next to it has already been refused above.
    if (parser.isSet(help)) {
        *message = parser.helpText();
        return CommandLine::Help;
    }
    if (!parser.positionalArguments().isEmpty())
        return refuse(
            QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));

    // The environment counts only when the option is absent: an explicitly empty --data-dir does
    // not fall back to it and is refused below.
    options->dataDir =
        parser.isSet(dataDir) ? parser.value(dataDir) : qEnvironmentVariable("GLOWDESK_DATA_DIR");
    if (options->dataDir.isEmpty())
        return refuse(QStringLiteral("no data folder: give --data-dir DIR"));
    const QFileInfo folder(options->dataDir);
    if (!folder.isDir())
        return refuse(QStringLiteral("the data folder %1 does not exist").arg(options->dataDir));
    // Made absolute so that the path no longer depends on the working directory.
    options->dataDir = folder.absoluteFilePath();

    // When --listen is absent, value() gives the declared default, so the default goes through the
    // same parser as user input.
    if (!parseListen(parser.value(listen), &options->address, &options->port))
        return refuse(QStringLiteral("--listen: \"%1\" is not ADDRESS:PORT (e.g. "
                                     "127.0.0.1:8080 or [::1]:8080)")
                          .arg(parser.value(listen)));
    std::optional<qint64> lasts = parseDuration(parser.value(lifetime));
    if (!lasts)
        return refuse(QStringLiteral("--token-lifetime: \"%1\" is not a time such as 30m or 12h")
                          .arg(parser.value(lifetime)));
    options->sessions.tokenLifetimeMs = *lasts;
    // Left empty when the option is absent; Service::start hands it to logSettings along with the
    // data folder, where the database is settled.
    options->database = parser.value(database);

    if (parser.isSet(nodeName)) {
        // Fleet values are read without isSet: those not given arrive empty or, for
        // --node-offline-after, as "15s", and parseFleetOptions decides which of them may be
        // empty.
        QString why;
        if (!parseFleetOptions(parser.value(nodeName), parser.value(advertise),
                               parser.value(nodeSecret), parser.value(nodeCa),
                               parser.value(offlineAfter), options, &why))
            return refuse(why);
        if (options->fleet->advertise.isEmpty() &&
            (options->address == QHostAddress::Any || options->address == QHostAddress::AnyIPv4 ||
             options->address == QHostAddress::AnyIPv6))
            return refuse(QStringLiteral("--node-name with --listen %1: other nodes cannot reach "
                                         "an address of every interface; give --advertise URL")
                              .arg(parser.value(listen)));
    } else if (parser.isSet(advertise) || parser.isSet(nodeSecret) || parser.isSet(nodeCa) ||
               parser.isSet(offlineAfter)) {
        // Tested with isSet, so the default of --node-offline-after does not trigger it. Refusing
        // is clearer than silently ignoring fleet options on a service that joins no fleet.
        return refuse(QStringLiteral(
            "--advertise, --node-secret-file, --node-ca and --node-offline-after are for a fleet "
            "node: give --node-name too"));
    }

    // True when exactly one of the two is given.
    if (parser.isSet(certificate) != parser.isSet(key))
        return refuse(QStringLiteral("--tls-cert and --tls-key go together"));
    if (parser.isSet(certificate)) {
        QString why;
        options->tls = loadTls(parser.value(certificate), parser.value(key), &why);
        if (!options->tls) return refuse(why);
    } else if (!options->address.isLoopback() && !parser.isSet(insecure)) {
        return refuse(
            QStringLiteral("refusing to serve plain HTTP on %1, which is not a loopback address: "
                           "passwords and tokens would cross the network in the clear. Give "
                           "--tls-cert and --tls-key, or --insecure to allow it")
                .arg(parser.value(listen)));
    }
    return CommandLine::Run;
}

}  // namespace glow::svc

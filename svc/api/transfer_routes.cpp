// The long operations as jobs: send (with its read-back), fetch, group send,
// firmware and font uploads. The request is answered 202 at once; the
// operation reports on the job and ends it with its typed summary and the
// desktop's final message. A job stops when the service does.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>

#include "api/site_reply.h"
#include "ops/json.h"

namespace glow::svc {

namespace {

// The sign routes share this path field. Its limits, 1 and 64, are repeated for the source and
// each target of a group send, so change them together.
const FieldSpec kSign = FieldSpec::text("sign", true, 1, 64);
// Base64 turns each started group of three bytes into four characters, hence the rounding up: 4
// MiB is 4194304 bytes, (4194304 + 2) / 3 gives 1398102 groups, and four times that is 5592408
// characters.
constexpr int kBase64Max = 4 * ((4 * 1024 * 1024 + 2) / 3);
// This must stay above kBase64Max, because the body also holds the JSON syntax and the other
// fields. 6 MiB is 6291456, which leaves 699048 bytes beside the longest data.
constexpr qint64 kUploadBodyMax = 6 * 1024 * 1024;

// The Work keeps a pointer to the sink, so the sink must outlive the operation. The jobs below
// therefore declare it as a local before they call the operation.
ops::Work workOf(JobContext& job, JobProgressSink& progress) {
    return ops::Work{&progress, job.stopFlag()};
}

// An uploaded file in a folder of its own (gone with it), under its own
// name without any folder: nothing the caller sends names a path here.
struct Upload {
    // When this is set the upload is refused and the other two fields must not be used. A bad name
    // is found only after the bytes were decoded, so bytes may be filled even then.
    std::optional<ApiError> error;
    QByteArray bytes;
    QString name;
};

// Decodes the data first, then checks the name, and reports the first problem through
// Upload::error instead of failing the call itself. The fallback name is taken when "name" is
// absent or is not a string.
Upload readUpload(const QJsonObject& body, const QString& fallbackName) {
    Upload upload;
    // Without the abort option Qt skips characters that are not base64 and decodes the rest, so a
    // damaged upload would pass as a different, shorter file.
    const auto decoded = QByteArray::fromBase64Encoding(body.value("data").toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) {
        upload.error =
            ApiError{400, "invalid_field", QStringLiteral("字段“data”不是有效的base64"), {}};
        return upload;
    }
    upload.bytes = *decoded;
    upload.name = body.value("name").toString(fallbackName);
    // Both slashes are refused whatever the platform. "." and ".." hold no slash but still name
    // folders, and a zero character could end the name early in a system call.
    if (upload.name.contains('/') || upload.name.contains('\\') || upload.name == "." ||
        upload.name == ".." || upload.name.contains(QChar(0)))
        upload.error =
            ApiError{400, "invalid_field", QStringLiteral("字段“name”应为文件名，不含路径"), {}};
    return upload;
}

// The file written for the operation; empty with the reason when it cannot be.
QString writeUpload(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes,
                    QString* why) {
    if (!dir.isValid()) {
        *why = QStringLiteral("无法建立临时文件夹：%1").arg(dir.errorString());
        return {};
    }
    // The name is joined as it is, so callers pass either a name that readUpload accepted or a
    // fixed one.
    const QString path = dir.filePath(name);
    QFile file(path);
    // A short write counts as a failure too, since the operation would otherwise send a truncated
    // file.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        *why = QStringLiteral("无法写入临时文件：%1").arg(file.errorString());
        return {};
    }
    // Returning destroys the QFile, which flushes and closes it before the operation opens the
    // path.
    return path;
}

}  // namespace

// The handlers run while the request is there, the job lambdas after it was answered. So each
// handler copies what the job needs into plain values, and the jobs capture those by value. The
// service is captured by reference and must outlive the routes.
void addTransferRoutes(Service& service) {
    Router& router = service.router();
    const QString sign = "/api/v1/signs/{sign}";

    router.add(
        RouteSpec("POST", sign + "/send")
            .needs(Role::Operator)
            .withPath({kSign})
            .withBody({FieldSpec::flag("verify", false)}),
        [&service](const Call& call) {
            const QString name = call.params().value("sign").toString();
            const bool verify = call.body().value("verify").toBool(false);
            startSignJob(
                service, call, "send", name, JobTarget::Transfer,
                [name, verify](ops::Operations& ops, const ops::Caller& caller, JobContext& job) {
                    JobProgressSink progress(job);
                    const ops::Result<ops::SendSummary> r =
                        ops.send(caller, name, verify, workOf(job, progress));
                    // The summary is converted whether or not the operation succeeded, and
                    // jobOutcome gets the whole result to tell the two apart. The progress lines
                    // are read here because the operation has ended by now.
                    return jobOutcome(r, ops::toJson(r.value), r.value.message, progress.lines());
                });
        });

    router.add(RouteSpec("POST", sign + "/fetch").needs(Role::Operator).withPath({kSign}),
               [&service](const Call& call) {
                   const QString name = call.params().value("sign").toString();
                   startSignJob(
                       service, call, "fetch", name, JobTarget::Transfer,
                       [name](ops::Operations& ops, const ops::Caller& caller, JobContext& job) {
                           JobProgressSink progress(job);
                           const ops::Result<ops::FetchSummary> r =
                               ops.fetch(caller, name, workOf(job, progress));
                           return jobOutcome(r, ops::toJson(r.value), r.value.message,
                                             progress.lines());
                       });
               });

    router.add(RouteSpec("POST", "/api/v1/group-send")
                   .needs(Role::Operator)
                   .withBody({FieldSpec::text("source", true, 1, 64),
                              FieldSpec::textList("targets", true, 1, 256, 64),
                              FieldSpec::integer("cycles", false, 1, 10),
                              FieldSpec::integer("program", false, 0, 255)}),
               [&service](const Call& call) {
                   // This reference is good only within the handler, so everything the job uses is
                   // copied out of it below.
                   const QJsonObject& b = call.body();
                   const QString source = b.value("source").toString();
                   std::vector<ops::SignId> targets;
                   // The targets keep the caller's order, and a name given twice is passed on
                   // twice.
                   for (const QJsonValue& t : b.value("targets").toArray())
                       targets.emplace_back(t.toString());
                   const int cycles = b.value("cycles").toInt(1);
                   // Program 0 is a valid choice, so a missing program needs a state of its own:
                   // {"program": 0} gives 0, while leaving the field out gives an empty optional.
                   std::optional<int> program;
                   if (b.contains("program")) program = b.value("program").toInt();
                   // The job is started on the source sign, with JobTarget::Source where the other
                   // routes use Transfer. The targets are known only to the operation.
                   startSignJob(
                       service, call, "group-send", source, JobTarget::Source,
                       [source, targets, cycles, program](
                           ops::Operations& ops, const ops::Caller& caller, JobContext& job) {
                           JobProgressSink progress(job);
                           const ops::Result<ops::GroupSummary> r = ops.groupSend(
                               caller, source, targets, cycles, program, workOf(job, progress));
                           return jobOutcome(r, ops::toJson(r.value), r.value.message,
                                             progress.lines());
                       });
               });

    router.add(
        RouteSpec("POST", sign + "/firmware")
            .needs(Role::Administrator)
            .withPath({kSign})
            .withBody({FieldSpec::text("data", true, 1, kBase64Max),
                       FieldSpec::text("name", true, 1, 128), FieldSpec::flag("enable", false)},
                      kUploadBodyMax),
        [&service](const Call& call) {
            const QString name = call.params().value("sign").toString();
            // The upload is checked before a job exists, so bad data is answered with a 400 at
            // once and not with a job that fails later.
            const Upload upload = readUpload(call.body(), {});
            if (upload.error) {
                call.fail(*upload.error);
                return;
            }
            const bool enable = call.body().value("enable").toBool(false);
            startSignJob(service, call, "firmware", name, JobTarget::Transfer,
                         [name, upload, enable](ops::Operations& ops, const ops::Caller& caller,
                                                JobContext& job) {
                             // The folder belongs to the job's lambda and is deleted when that
                             // returns, which is after the operation has finished with the file.
                             QTemporaryDir dir;
                             QString why;
                             // The firmware file keeps the caller's name on disk, because the
                             // operation gets nothing but the path and can learn the name only
                             // from there.
                             const QString path = writeUpload(dir, upload.name, upload.bytes, &why);
                             // Ends the job before the operation is called, so the outcome carries
                             // the reason but no summary.
                             if (path.isEmpty()) return JobOutcome{false, why, {}};
                             JobProgressSink progress(job);
                             const ops::Result<ops::FirmwareSummary> r = ops.uploadFirmware(
                                 caller, name, path, enable, workOf(job, progress));
                             // The last message becomes the job's final one. The list may be
                             // empty, and last() must not be called on an empty list.
                             return jobOutcome(
                                 r, ops::toJson(r.value),
                                 r.value.messages.isEmpty() ? QString() : r.value.messages.last(),
                                 progress.lines());
                         });
        });

    router.add(
        RouteSpec("POST", sign + "/fonts")
            .needs(Role::Administrator)
            .withPath({kSign})
            .withBody(
                {FieldSpec::text("data", true, 1, kBase64Max), FieldSpec::text("name", true, 1, 32),
                 FieldSpec::integer("type", true, 0, 1), FieldSpec::integer("size", true, 1, 999)},
                kUploadBodyMax),
        [&service](const Call& call) {
            const QString name = call.params().value("sign").toString();
            const Upload upload = readUpload(call.body(), {});
            if (upload.error) {
                call.fail(*upload.error);
                return;
            }
            // Both numbers are required by the route's fields, so they are read without defaults:
            // type is 0 or 1, size is 1 to 999.
            const int type = call.body().value("type").toInt();
            const int size = call.body().value("size").toInt();
            startSignJob(service, call, "font", name, JobTarget::Transfer,
                         [name, upload, type, size](ops::Operations& ops, const ops::Caller& caller,
                                                    JobContext& job) {
                             QTemporaryDir dir;
                             QString why;
                             // Unlike firmware, the file on disk has a fixed name. The caller's
                             // name travels beside the path in the operation's request.
                             const QString path =
                                 writeUpload(dir, QStringLiteral("font.bin"), upload.bytes, &why);
                             if (path.isEmpty()) return JobOutcome{false, why, {}};
                             JobProgressSink progress(job);
                             const ops::Result<ops::FontSummary> r =
                                 ops.uploadFont(caller, name, {path, upload.name, type, size},
                                                workOf(job, progress));
                             return jobOutcome(
                                 r, ops::toJson(r.value),
                                 r.value.messages.isEmpty() ? QString() : r.value.messages.last(),
                                 progress.lines());
                         });
        });
}

}  // namespace glow::svc

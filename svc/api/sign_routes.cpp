// The signs, their programs and areas, and the previews: each route reads
// its input, runs one operation of the site (off the event loop) and
// answers with its value or its refusal.
#include <QBuffer>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include "api/site_reply.h"
#include "ops/json.h"

namespace glow::svc {

namespace {

// The path inputs the routes below share. Each name has to match both the placeholder in the path,
// such as {sign}, and the key that signOf, programOf or areaOf reads; renaming one alone would
// leave that helper with an empty name or a 0.
const FieldSpec kSign = FieldSpec::text("sign", true, 1, 64);
const FieldSpec kProgram = FieldSpec::integer("program", true, 0, 255);
const FieldSpec kArea = FieldSpec::integer("area", true, 0, 255);

// The base64 of a 4 MiB file, and a body that holds it.
constexpr int kBase64Max = 4 * ((4 * 1024 * 1024 + 2) / 3);
// The picture's text alone can reach 4 * ((4194304 + 2) / 3) = 5592408 characters. This limit of
// 6291456 bytes leaves 699048 more for the file name and the JSON around them, so raise both
// constants together if larger pictures are to be taken.
constexpr qint64 kUploadBodyMax = 6 * 1024 * 1024;

// Gives an empty string when the route has no sign in its path, so a route that uses it lists
// kSign in withPath.
QString signOf(const Call& call) {
    return call.params().value("sign").toString();
}
// Gives 0 when the path carries no program, and 0 is also a valid program number. A route that
// uses it therefore has to list kProgram in withPath, or it would act on program 0.
int programOf(const Call& call) {
    return call.params().value("program").toInt();
}
// The same holds here as for programOf: 0 is a valid area, so the route has to list kArea in
// withPath.
int areaOf(const Call& call) {
    return call.params().value("area").toInt();
}

// The time of change comes in separately because SignInfo is not where it is kept: callers look it
// up by the sign's index. A changedMs of 0 or less means no known change and becomes a JSON null,
// while 1000 becomes "1970-01-01T00:00:01.000Z", in UTC whatever the machine's time zone.
QJsonObject signJson(const ops::SignInfo& s, qint64 changedMs) {
    return QJsonObject{
        {"name", s.name},
        {"zone", s.zone},
        {"zoneName", s.zoneName},
        {"crossing", s.crossing},
        {"state", s.online},
        {"changed", changedMs > 0 ? QJsonValue(QDateTime::fromMSecsSinceEpoch(changedMs, Qt::UTC)
                                                   .toString(Qt::ISODateWithMs))
                                  : QJsonValue()},
        {"width", s.screenWidth},
        {"height", s.screenHeight},
        {"sizePlanned", s.sizePlanned},
        {"programs", s.programs},
    };
}

// Encodes in memory: the buffer writes straight into bytes, so no temporary file is needed. The
// format has to be named, since a buffer has no file name whose suffix could tell it.
QByteArray pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The answer of the deleting routes: 204 means success with no body, so there is no value to send.
HttpResponse noContent() {
    return HttpResponse::empty(204);
}

// Used by both the route that stores a text and the one that previews it, so that whatever can be
// previewed can also be stored. Only the lines are required; a field added here also has to be
// read in textContent, or it would be accepted and then ignored.
FieldSpecs textFields() {
    return FieldSpecs{
        FieldSpec::textList("lines", true, 1, 64, 512), FieldSpec::integer("colour", false, 0, 2),
        FieldSpec::text("font", false, 1, 32),          FieldSpec::integer("size", false, 1, 999),
        FieldSpec::integer("horizontal", false, 0, 2),  FieldSpec::integer("vertical", false, 0, 2),
        FieldSpec::integer("spacing", false, 0, 15),    FieldSpec::integer("width", false, 1, 4096),
        FieldSpec::integer("height", false, 1, 4096)};
}

// Keeps an absent field apart from a given 0, which matters because 0 is a valid value for many of
// these fields. {"spacing": 0} gives 0, and a body without spacing gives nullopt, which leaves the
// choice to the operation.
std::optional<int> optionalInt(const QJsonObject& o, const char* key) {
    if (!o.contains(key)) return std::nullopt;
    return o.value(key).toInt();
}

// Turns a body that has passed textFields into the operation's input. An absent font leaves the
// default of TextContent in place, and absent numbers stay unset. The colour is the exception: it
// has no unset state here and falls back to 0.
ops::TextContent textContent(const QJsonObject& b) {
    ops::TextContent text;
    for (const QJsonValue& line : b.value("lines").toArray()) text.lines << line.toString();
    text.colour = b.value("colour").toInt(0);
    if (b.contains("font")) text.font = b.value("font").toString();
    text.size = optionalInt(b, "size");
    text.horizontal = optionalInt(b, "horizontal");
    text.vertical = optionalInt(b, "vertical");
    text.spacing = optionalInt(b, "spacing");
    text.width = optionalInt(b, "width");
    text.height = optionalInt(b, "height");
    return text;
}

// The clock's fields are all optional, so an empty object is a valid body. dryRun is listed here
// because it comes in the same body, but it is no part of the clock's content and the route reads
// it by itself.
FieldSpecs clockFields() {
    FieldSpec show = FieldSpec::textList("show", false, 0, 7, 16);
    // The permitted words can only be set on a finished spec, so show is built before the list.
    // Its limit of 7 elements equals the number of words, and its limit of 16 leaves room for the
    // longest of them.
    show.oneOf = {"year", "month", "day", "hour", "minute", "second", "weekday"};
    return FieldSpecs{FieldSpec::integer("calendar", false, 0, 1),
                      FieldSpec::text("prefix", false, 0, 64),
                      FieldSpec::integer("colour", false, 0, 2),
                      FieldSpec::text("font", false, 1, 32),
                      FieldSpec::integer("size", false, 1, 999),
                      show,
                      FieldSpec::integer("dateSeparator", false, 0, 3),
                      FieldSpec::integer("dateTransition", false, 0, 4),
                      FieldSpec::integer("timeSeparator", false, 0, 3),
                      FieldSpec::integer("timeTransition", false, 0, 4),
                      FieldSpec::integer("weekdayWord", false, 0, 1),
                      FieldSpec::flag("dryRun", false)};
}

// Unlike in textContent, an absent colour stays unset here instead of becoming 0. Prefix and font
// have no unset state: when absent they are passed on as empty strings, and an absent show as an
// empty list, the same as an empty one that was sent.
ops::ClockContent clockContent(const QJsonObject& b) {
    ops::ClockContent clock;
    clock.calendar = optionalInt(b, "calendar");
    clock.prefix = b.value("prefix").toString();
    clock.colour = optionalInt(b, "colour");
    clock.font = b.value("font").toString();
    clock.size = optionalInt(b, "size");
    for (const QJsonValue& element : b.value("show").toArray()) clock.show << element.toString();
    clock.dateSeparator = optionalInt(b, "dateSeparator");
    clock.dateTransition = optionalInt(b, "dateTransition");
    clock.timeSeparator = optionalInt(b, "timeSeparator");
    clock.timeTransition = optionalInt(b, "timeTransition");
    clock.weekdayWord = optionalInt(b, "weekdayWord");
    return clock;
}

// Joins each sign with its time of change, found by the sign's index and not by its place in the
// list, so the list may be in whatever order the operation gives. The rows have the same shape as
// the summary of a single sign.
QJsonArray signListJson(ServiceSite& site, const std::vector<ops::SignInfo>& list) {
    QJsonArray signs;
    for (const ops::SignInfo& s : list) signs << signJson(s, site.changedAt(s.index));
    return signs;
}

}  // namespace

// Gives the sign list to code within the service that has no request at hand. It shares the kept
// list with the GET route below, so either one spares the other the work. Without a kept list it
// reads the signs on the calling thread and returns only when that is done.
QJsonArray siteSigns(Service& service) {
    if (std::optional<QJsonArray> kept = service.keptSigns()) return *kept;
    // Taken before the signs are read, and the order matters: if a sign changes during the read,
    // the list is handed over under the older generation. Taken afterwards, the number would
    // already count a change that the list may lack.
    const quint64 generation = service.signsGeneration();
    // No user stands behind this read, so it runs under the name "service" with the Viewer role,
    // the same role the list's route asks for.
    const ops::Result<std::vector<ops::SignInfo>> r = service.site().operations().signs(
        ServiceSite::caller(QStringLiteral("service"), Role::Viewer, QString()));
    // A failed read gives an empty array, which a caller can't tell from a site without signs. It
    // is not kept, so the next call reads again.
    if (!r.ok()) return QJsonArray();
    const QJsonArray signs = signListJson(service.site(), r.value);
    service.keepSigns(signs, generation);
    return signs;
}

// Registers the routes on the service's router. The handlers hold the service by reference, so it
// has to outlive them. Most follow one pattern: take the input out of the call, pass it by value
// to an operation through answer, and turn the result into a response, while answer itself replies
// to a failed outcome.
void addSignRoutes(Service& service) {
    Router& router = service.router();
    // Each path extends the one before it, so a change to the sign's path carries over to its
    // programs and areas. The placeholder names are the keys under which the handlers find the
    // values.
    const QString sign = "/api/v1/signs/{sign}";
    const QString program = sign + "/programs/{program}";
    const QString area = program + "/areas/{area}";

    // Tries the cheapest source first: the finished body as bytes, then the kept array, which
    // still has to be wrapped and serialised, and last a new read of the signs. The first two
    // reply at once without calling an operation.
    router.add(RouteSpec("GET", "/api/v1/signs").needs(Role::Viewer), [&service](const Call& call) {
        // Answered from the kept list while no sign changed; made anew
        // (off the event loop) after a change.
        if (std::optional<QByteArray> body = service.keptSignListBody()) {
            call.reply(HttpResponse::bytes(200, "application/json; charset=utf-8", *body));
            return;
        }
        if (std::optional<QJsonArray> kept = service.keptSigns()) {
            call.reply(HttpResponse::json(200, QJsonObject{{"signs", service.signList(*kept)}}));
            return;
        }
        // As in siteSigns, the generation is noted before the read starts. The read is queued here
        // and finishes later, so there is even more time for a sign to change in between.
        const quint64 generation = service.signsGeneration();
        answer<ops::Result<std::vector<ops::SignInfo>>>(
            service, call,
            [](ops::Operations& ops, const ops::Caller& caller) { return ops.signs(caller); },
            [&service, generation](const ops::Result<std::vector<ops::SignInfo>>& r) {
                // This function is called only for an Ok result, so a failed read never replaces
                // the kept list. The array is kept before signList wraps it, which lets the next
                // request start from the same rows.
                const QJsonArray signs = signListJson(service.site(), r.value);
                service.keepSigns(signs, generation);
                return HttpResponse::json(200, QJsonObject{{"signs", service.signList(signs)}});
            });
    });

    router.add(
        RouteSpec("GET", sign).needs(Role::Viewer).withPath({kSign}), [&service](const Call& call) {
            // The answer needs two operations, while answer takes one result type. Deriving from
            // Outcome gives this type the ok() and the error details that answer relies on, next
            // to the JSON that both reads build together.
            struct Read : ops::Outcome {
                QJsonObject value;
            };
            ServiceSite& site = service.site();
            const QString name = signOf(call);
            answer<Read>(
                service, call,
                [&site, name](ops::Operations& ops, const ops::Caller& caller) {
                    Read read;
                    // The programs come first because this is the read that is given the sign's
                    // name: when it fails, its outcome is the answer and the whole list is not
                    // read at all.
                    const ops::Result<ops::SignPrograms> programs = ops.programs(caller, name);
                    // The cast makes this assign only the outcome part, with status and message;
                    // the programs themselves are converted further down. Without this line a
                    // failed read would not reach answer as a failure.
                    static_cast<ops::Outcome&>(read) = programs;
                    if (!programs.ok()) return read;
                    const ops::Result<std::vector<ops::SignInfo>> signs = ops.signs(caller);
                    // Replaces the outcome of the first read, which was Ok at this point, so the
                    // reply depends on the second read from here on.
                    static_cast<ops::Outcome&>(read) = signs;
                    if (!signs.ok()) return read;
                    // Stays an empty object if no sign in the list has this name, for instance
                    // when the list changed between the two reads. The programs are then still
                    // answered.
                    QJsonObject summary;
                    for (const ops::SignInfo& s : signs.value)
                        if (s.name == name) summary = signJson(s, site.changedAt(s.index));
                    const QJsonObject listed = ops::toJson(programs.value);
                    read.value = QJsonObject{{"sign", summary},
                                             {"directory", listed.value("directory")},
                                             {"programs", listed.value("programs")}};
                    return read;
                },
                [](const Read& r) { return HttpResponse::json(200, r.value); });
        });

    // ------------------------------------------------------------ programs

    router.add(RouteSpec("POST", sign + "/programs").needs(Role::Operator).withPath({kSign}),
               [&service](const Call& call) {
                   // The inputs are copied into locals and captured by value, here and in the
                   // routes below, because the operation runs on the pool after this handler may
                   // have returned. A captured reference to a local would dangle by then.
                   const QString name = signOf(call);
                   answer<ops::Result<int>>(
                       service, call,
                       [name](ops::Operations& ops, const ops::Caller& caller) {
                           return ops.addProgram(caller, name);
                       },
                       [](const ops::Result<int>& r) {
                           // The client does not choose the number: the operation returns it, and
                           // 201 tells that something was made. Later requests use this number in
                           // the path.
                           return HttpResponse::json(201, QJsonObject{{"program", r.value}});
                       });
               });

    // The operation has no value to give back, so success is a bare 204. The last function takes
    // const auto& because it ignores its argument.
    router.add(RouteSpec("DELETE", program).needs(Role::Operator).withPath({kSign, kProgram}),
               [&service](const Call& call) {
                   const QString name = signOf(call);
                   const int p = programOf(call);
                   answer<ops::Result<ops::Nothing>>(
                       service, call,
                       [name, p](ops::Operations& ops, const ops::Caller& caller) {
                           return ops.deleteProgram(caller, name, p);
                       },
                       [](const auto&) { return noContent(); });
               });

    // The step is the direction of the move. A range can only say -1 to 1, which lets 0 through,
    // so the handler has to rule that out itself.
    router.add(RouteSpec("POST", program + "/move")
                   .needs(Role::Operator)
                   .withPath({kSign, kProgram})
                   .withBody({FieldSpec::integer("step", true, -1, 1)}),
               [&service](const Call& call) {
                   const QString name = signOf(call);
                   const int p = programOf(call);
                   const int step = call.body().value("step").toInt();
                   // A step of 0 would move nothing. It is refused with 400 in the form of a field
                   // error, before any operation is queued; -1 and 1 go on.
                   if (step == 0) {
                       call.fail({400, "invalid_field", QStringLiteral("字段“step”应为-1或1"), {}});
                       return;
                   }
                   answer<ops::Result<int>>(
                       service, call,
                       [name, p, step](ops::Operations& ops, const ops::Caller& caller) {
                           return ops.moveProgram(caller, name, p, step);
                       },
                       [](const ops::Result<int>& r) {
                           // Answers with the number that the operation returns, not the one from
                           // the path, so a client should go on with this one.
                           return HttpResponse::json(200, QJsonObject{{"program", r.value}});
                       });
               });

    // Each flag is optional, which makes this a partial change although the method is PUT: flags
    // that are left out are not touched.
    router.add(RouteSpec("PUT", program + "/flags")
                   .needs(Role::Operator)
                   .withPath({kSign, kProgram})
                   .withBody({FieldSpec::flag("stored", false), FieldSpec::flag("immediate", false),
                              FieldSpec::flag("keyTriggered", false)}),
               [&service](const Call& call) {
                   const QString name = signOf(call);
                   const int p = programOf(call);
                   // Starts with nothing set and takes over only the flags the body holds.
                   // {"stored": false} asks to clear stored and says nothing of the other two;
                   // without the contains checks all three would be switched off.
                   ops::FlagChange change;
                   const QJsonObject& b = call.body();
                   if (b.contains("stored")) change.stored = b.value("stored").toBool();
                   if (b.contains("immediate")) change.immediate = b.value("immediate").toBool();
                   if (b.contains("keyTriggered"))
                       change.keyTriggered = b.value("keyTriggered").toBool();
                   answer<ops::Result<ops::ProgramFlags>>(
                       service, call,
                       [name, p, change](ops::Operations& ops, const ops::Caller& caller) {
                           return ops.programFlags(caller, name, p, change);
                       },
                       [](const ops::Result<ops::ProgramFlags>& r) {
                           // Answers with the flags as the operation returns them, so a client
                           // that sent one flag learns the others too.
                           return HttpResponse::json(200, ops::toJson(r.value));
                       });
               });

    // ------------------------------------------------------------ areas

    router.add(
        RouteSpec("POST", program + "/areas").needs(Role::Operator).withPath({kSign, kProgram}),
        [&service](const Call& call) {
            const QString name = signOf(call);
            const int p = programOf(call);
            answer<ops::Result<int>>(
                service, call,
                [name, p](ops::Operations& ops, const ops::Caller& caller) {
                    return ops.addArea(caller, name, p);
                },
                [](const ops::Result<int>& r) {
                    // As with a new program, the operation picks the area's number and the client
                    // learns it from the 201 answer.
                    return HttpResponse::json(201, QJsonObject{{"area", r.value}});
                });
        });

    router.add(RouteSpec("DELETE", area).needs(Role::Operator).withPath({kSign, kProgram, kArea}),
               [&service](const Call& call) {
                   const QString name = signOf(call);
                   // An area is known only by all three parts of its path together; the same area
                   // number can occur in other programs.
                   const int p = programOf(call), a = areaOf(call);
                   answer<ops::Result<ops::Nothing>>(
                       service, call,
                       [name, p, a](ops::Operations& ops, const ops::Caller& caller) {
                           return ops.deleteArea(caller, name, p, a);
                       },
                       [](const auto&) { return noContent(); });
               });

    router.add(
        RouteSpec("GET", area).needs(Role::Viewer).withPath({kSign, kProgram, kArea}),
        [&service](const Call& call) {
            const QString name = signOf(call);
            const int p = programOf(call), a = areaOf(call);
            answer<ops::Result<QJsonObject>>(
                service, call,
                [name, p, a](ops::Operations& ops, const ops::Caller& caller) {
                    return ops.area(caller, name, p, a);
                },
                [](const ops::Result<QJsonObject>& r) { return HttpResponse::json(200, r.value); });
        });

    // Changes placement and playing values in part, as the flags route does. Positions start at 0
    // and end at 4095, while sizes run from 1 to 4096, so an area of width 0 is refused before the
    // handler runs.
    router.add(RouteSpec("PUT", area)
                   .needs(Role::Operator)
                   .withPath({kSign, kProgram, kArea})
                   .withBody({FieldSpec::integer("x", false, 0, 4095),
                              FieldSpec::integer("y", false, 0, 4095),
                              FieldSpec::integer("width", false, 1, 4096),
                              FieldSpec::integer("height", false, 1, 4096),
                              FieldSpec::integer("effect", false, 0, 255),
                              FieldSpec::integer("speed", false, 0, 255),
                              FieldSpec::integer("dwell", false, 0, 65535),
                              FieldSpec::integer("runMode", false, 0, 255)}),
               [&service](const Call& call) {
                   const QString name = signOf(call);
                   const int p = programOf(call), a = areaOf(call);
                   const QJsonObject& b = call.body();
                   // The values are matched to the members by position, not by name. All eight
                   // have the same type, so two swapped entries would still compile and, say,
                   // store the speed as the effect. Keep this order the same as in
                   // PlacementChange.
                   ops::PlacementChange change{optionalInt(b, "x"),      optionalInt(b, "y"),
                                               optionalInt(b, "width"),  optionalInt(b, "height"),
                                               optionalInt(b, "effect"), optionalInt(b, "speed"),
                                               optionalInt(b, "dwell"),  optionalInt(b, "runMode")};
                   answer<ops::Result<ops::AreaPlacement>>(
                       service, call,
                       [name, p, a, change](ops::Operations& ops, const ops::Caller& caller) {
                           return ops.setArea(caller, name, p, a, change);
                       },
                       [](const ops::Result<ops::AreaPlacement>& r) {
                           return HttpResponse::json(200, ops::toJson(r.value));
                       });
               });

    router.add(
        RouteSpec("PUT", area + "/text")
            .needs(Role::Operator)
            .withPath({kSign, kProgram, kArea})
            .withBody(textFields()),
        [&service](const Call& call) {
            const QString name = signOf(call);
            const int p = programOf(call), a = areaOf(call);
            // The body is converted here, before the work is queued, so the operation gets a
            // finished value and knows nothing of JSON or of the request.
            const ops::TextContent text = textContent(call.body());
            answer<ops::Result<QJsonObject>>(
                service, call,
                [name, p, a, text](ops::Operations& ops, const ops::Caller& caller) {
                    return ops.setAreaText(caller, name, p, a, text);
                },
                [](const ops::Result<QJsonObject>& r) { return HttpResponse::json(200, r.value); });
        });

    // A POST although it is a preview, because the text to draw comes in the body. The fields and
    // their conversion are those of the storing route, so the same body can be sent to either one.
    // It asks for Operator, unlike the previews of stored content, which a Viewer may get.
    router.add(RouteSpec("POST", area + "/text-preview")
                   .needs(Role::Operator)
                   .withPath({kSign, kProgram, kArea})
                   .withBody(textFields()),
               [&service](const Call& call) {
                   const QString name = signOf(call);
                   const int p = programOf(call), a = areaOf(call);
                   const ops::TextContent text = textContent(call.body());
                   answer<ops::Result<QImage>>(
                       service, call,
                       [name, p, a, text](ops::Operations& ops, const ops::Caller& caller) {
                           return ops.previewAreaText(caller, name, p, a, text);
                       },
                       [](const ops::Result<QImage>& r) {
                           // The operation returns a plain image, so it is encoded here, and only
                           // when it succeeded. A failed preview is answered with the JSON error,
                           // not with a picture.
                           return HttpResponse::bytes(200, "image/png", pngOf(r.value));
                       });
               });

    // The second argument of withBody sets this route's own limit for the body, since a picture in
    // base64 is far larger than the other routes' inputs.
    router.add(
        RouteSpec("PUT", area + "/picture")
            .needs(Role::Operator)
            .withPath({kSign, kProgram, kArea})
            .withBody({FieldSpec::text("bmp", true, 1, kBase64Max),
                       FieldSpec::text("name", false, 1, 128)},
                      kUploadBodyMax),
        [&service](const Call& call) {
            const QString name = signOf(call);
            const int p = programOf(call), a = areaOf(call);
            // The default decoding skips characters outside the alphabet and would turn a broken
            // text into wrong bytes without a word. With this option "QU*D" is an error and is
            // answered with 400. Whether the bytes form a usable picture is left to the operation.
            const auto decoded =
                QByteArray::fromBase64Encoding(call.body().value("bmp").toString().toLatin1(),
                                               QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded) {
                call.fail({400, "invalid_field", QStringLiteral("字段“bmp”不是有效的base64"), {}});
                return;
            }
            const QByteArray bmp = *decoded;
            // The name is optional, and a picture sent without one goes by "picture.bmp".
            const QString file = call.body().value("name").toString("picture.bmp");
            answer<ops::Result<QJsonObject>>(
                service, call,
                [name, p, a, bmp, file](ops::Operations& ops, const ops::Caller& caller) {
                    return ops.setAreaPicture(caller, name, p, a, bmp, file);
                },
                [](const ops::Result<QJsonObject>& r) { return HttpResponse::json(200, r.value); });
        });

    router.add(
        RouteSpec("PUT", area + "/clock")
            .needs(Role::Operator)
            .withPath({kSign, kProgram, kArea})
            .withBody(clockFields()),
        [&service](const Call& call) {
            const QString name = signOf(call);
            const int p = programOf(call), a = areaOf(call);
            const ops::ClockContent clock = clockContent(call.body());
            // Read apart from the content because it says how to run the operation, not what the
            // clock shows. When absent it is false, so a plain request is a real change.
            const bool dryRun = call.body().value("dryRun").toBool(false);
            answer<ops::Result<ops::ClockArea>>(
                service, call,
                [name, p, a, clock, dryRun](ops::Operations& ops, const ops::Caller& caller) {
                    // The time is taken when the operation runs on the pool, not when the request
                    // came in, so time spent waiting in the queue does not make it stale.
                    return ops.setAreaClock(caller, name, p, a, clock, QDateTime::currentDateTime(),
                                            dryRun);
                },
                [](const ops::Result<ops::ClockArea>& r) {
                    return HttpResponse::json(200, ops::toJson(r.value));
                });
        });

    // ------------------------------------------------------------ previews

    router.add(RouteSpec("GET", area + "/preview.png")
                   .needs(Role::Viewer)
                   .withPath({kSign, kProgram, kArea}),
               [&service](const Call& call) {
                   const QString name = signOf(call);
                   const int p = programOf(call), a = areaOf(call);
                   answer<ops::Result<QImage>>(
                       service, call,
                       [name, p, a](ops::Operations& ops, const ops::Caller& caller) {
                           // Draws the area as it is stored, so no body is needed and a GET will
                           // do; the text-preview route above draws content that was only sent
                           // along.
                           return ops.renderArea(caller, name, p, a);
                       },
                       [](const ops::Result<QImage>& r) {
                           return HttpResponse::bytes(200, "image/png", pngOf(r.value));
                       });
               });

    router.add(RouteSpec("GET", program + "/preview.png")
                   .needs(Role::Viewer)
                   .withPath({kSign, kProgram})
                   .withQuery({FieldSpec::integer("at", false, 0, 3600000)}),
               [&service](const Call& call) {
                   const QString name = signOf(call);
                   const int p = programOf(call);
                   // Without the query value the picture is that of the program's start, at 0.
                   const long at = call.query().value("at").toInt(0);
                   answer<ops::Result<ops::PreviewPicture>>(
                       service, call,
                       [name, p, at](ops::Operations& ops, const ops::Caller& caller) {
                           return ops.previewPng(caller, name, p, at);
                       },
                       [](const ops::Result<ops::PreviewPicture>& r) {
                           // The operation already returns encoded bytes, so they are sent as they
                           // are; only the area routes, which get an image, go through pngOf.
                           return HttpResponse::bytes(200, "image/png", r.value.bytes);
                       });
               });

    // The length is bounded on both sides: at least 100, so that there is something to play, and
    // at most 60000, which limits how much one request can ask to be drawn and encoded.
    router.add(RouteSpec("GET", program + "/preview.gif")
                   .needs(Role::Viewer)
                   .withPath({kSign, kProgram})
                   .withQuery({FieldSpec::integer("duration", false, 100, 60000)}),
               [&service](const Call& call) {
                   const QString name = signOf(call);
                   const int p = programOf(call);
                   // The default of 10000 lies within the bounds set above. Defaults are applied
                   // here, after the check of the input, so a new one has to be kept within them
                   // by hand.
                   const long duration = call.query().value("duration").toInt(10000);
                   answer<ops::Result<ops::PreviewPicture>>(
                       service, call,
                       [name, p, duration](ops::Operations& ops, const ops::Caller& caller) {
                           return ops.previewGif(caller, name, p, duration);
                       },
                       [](const ops::Result<ops::PreviewPicture>& r) {
                           return HttpResponse::bytes(200, "image/gif", r.value.bytes);
                       });
               });
}

}  // namespace glow::svc

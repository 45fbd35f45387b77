/*
 * Checks request input against lists of field specs and hands back either typed JSON values or the
 * first error found. The JSON body goes field by field to checkValue, while text from the query or
 * the path goes through parseParameter, which converts it first and then uses the same checkValue,
 * so both kinds of input obey one set of rules. checkJsonBody and checkQuery stop at the first
 * fault. Values collected before it may remain in the result, so a caller must look at the error
 * first. No state is kept between calls.
 */
#include "http/input_checks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace glow::svc {

namespace {

QString quoted(const QString& name) {
    return QStringLiteral("“%1”").arg(name);
}

// The message is built from what, name and rule in one go, such as 字段“age”应为整数. The three-argument
// form of arg replaces all places at once, so a "%1" inside a name is not filled in by a later
// argument. The code set here suits body fields; checkQuery and Router::match put their own code
// in its place.
ApiError invalidField(const QString& what, const QString& name, const QString& rule) {
    return {400, "invalid_field", QStringLiteral("%1%2%3").arg(what, quoted(name), rule), {}};
}

}  // namespace

// The type stays String, the default of FieldSpec. Both lengths are inclusive and count UTF-16
// units, as QString::size does, so a character outside the basic plane counts as two.
FieldSpec FieldSpec::text(const QString& name, bool required, int minLength, int maxLength) {
    FieldSpec s;
    s.name = name;
    s.required = required;
    s.minLength = minLength;
    s.maxLength = maxLength;
    return s;
}

// A non-empty list of values replaces the length check in checkValue. With an empty list the spec
// behaves as plain text of 0 to 1024 characters.
FieldSpec FieldSpec::choice(const QString& name, bool required, const QStringList& values) {
    FieldSpec s;
    s.name = name;
    s.required = required;
    s.oneOf = values;
    return s;
}

FieldSpec FieldSpec::integer(const QString& name, bool required, qint64 minimum, qint64 maximum) {
    FieldSpec s;
    s.name = name;
    s.type = Type::Integer;
    s.required = required;
    s.minimum = minimum;
    s.maximum = maximum;
    return s;
}

FieldSpec FieldSpec::flag(const QString& name, bool required) {
    FieldSpec s;
    s.name = name;
    s.type = Type::Boolean;
    s.required = required;
    return s;
}

// Reuses minimum and maximum, which bound the value of an integer, for the number of items.
// maxLength applies to each item, and the minimum length is 0, so empty strings pass as items.
FieldSpec FieldSpec::textList(const QString& name, bool required, int minItems, int maxItems,
                              int maxLength) {
    FieldSpec s = text(name, required, 0, maxLength);
    s.type = Type::StringList;
    s.minimum = minItems;
    s.maximum = maxItems;
    return s;
}

// Only the kind of value is checked; what the object holds is left to the handler.
FieldSpec FieldSpec::object(const QString& name, bool required) {
    FieldSpec s;
    s.name = name;
    s.type = Type::Object;
    s.required = required;
    return s;
}

std::optional<ApiError> checkValue(const FieldSpec& spec, const QJsonValue& value,
                                   const QString& what) {
    switch (spec.type) {
        case FieldSpec::Type::StringList: {
            if (!value.isArray())
                return invalidField(what, spec.name, QStringLiteral("应为字符串数组"));
            const QJsonArray items = value.toArray();
            if (items.size() < spec.minimum || items.size() > spec.maximum)
                return invalidField(
                    what, spec.name,
                    QStringLiteral("应有%1到%2项").arg(spec.minimum).arg(spec.maximum));
            // Each item is checked as a String under a copy of the list's spec, so its length
            // limits and allowed values carry over. An error names the list and not the position
            // of the item. With 1 to 3 items of at most 10 characters, ["a","b"] passes and [] is
            // refused above.
            FieldSpec item = spec;
            item.type = FieldSpec::Type::String;
            for (const QJsonValue& v : items)
                if (std::optional<ApiError> error = checkValue(item, v, what)) return error;
            return std::nullopt;
        }
        case FieldSpec::Type::Object:
            if (!value.isObject()) return invalidField(what, spec.name, QStringLiteral("应为对象"));
            return std::nullopt;
        case FieldSpec::Type::String: {
            if (!value.isString())
                return invalidField(what, spec.name, QStringLiteral("应为字符串"));
            const QString text = value.toString();
            if (!spec.oneOf.isEmpty()) {
                if (!spec.oneOf.contains(text))
                    return invalidField(what, spec.name,
                                        QStringLiteral("的值应为以下之一：%1")
                                            .arg(spec.oneOf.join(QStringLiteral("、"))));
                return std::nullopt;
            }
            if (text.size() < spec.minLength || text.size() > spec.maxLength)
                return invalidField(what, spec.name,
                                    QStringLiteral("的长度应在%1到%2个字符之间")
                                        .arg(spec.minLength)
                                        .arg(spec.maxLength));
            return std::nullopt;
        }
        case FieldSpec::Type::Integer: {
            const double number = value.toDouble();
            if (!value.isDouble() || std::floor(number) != number)
                return invalidField(what, spec.name, QStringLiteral("应为整数"));
            if (number < double(spec.minimum) || number > double(spec.maximum))
                return invalidField(
                    what, spec.name,
                    QStringLiteral("应在%1到%2之间").arg(spec.minimum).arg(spec.maximum));
            return std::nullopt;
        }
        case FieldSpec::Type::Boolean:
            if (!value.isBool())
                return invalidField(what, spec.name, QStringLiteral("应为true或false"));
            return std::nullopt;
    }
    return std::nullopt;
}

Checked checkJsonBody(const FieldSpecs& fields, const HttpRequest& request) {
    Checked checked;
    // Parameters and letter case do not matter: "Application/JSON; charset=utf-8" becomes
    // "application/json". split gives at least one piece even for an empty header, so first() has
    // something to return.
    const QByteArray type = request.header("content-type").toLower().split(';').first().trimmed();
    if (type != "application/json") {
        checked.error = ApiError{415,
                                 "unsupported_media_type",
                                 QStringLiteral("请求体须为JSON（Content-Type: application/json）"),
                                 {}};
        return checked;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        checked.error = api_errors::invalidJson(
            QStringLiteral("%1（第%2字节）").arg(parseError.errorString()).arg(parseError.offset));
        return checked;
    }
    // Valid JSON of another kind, such as an array, is refused here, since fields can only be
    // looked up in an object.
    if (!document.isObject()) {
        checked.error = api_errors::invalidJson(QStringLiteral("须为JSON对象"));
        return checked;
    }
    const QJsonObject object = document.object();
    // Unknown names are looked for before missing ones, so a misspelt required field is reported
    // under the name the caller sent. With only "name" declared, {"nmae":"x"} gives unknown_field
    // and not missing_field.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const bool known = std::any_of(fields.begin(), fields.end(),
                                       [&](const FieldSpec& f) { return f.name == it.key(); });
        if (!known) {
            checked.error = ApiError{
                400, "unknown_field", QStringLiteral("未知字段%1").arg(quoted(it.key())), {}};
            return checked;
        }
    }
    const QString what = QStringLiteral("字段");
    for (const FieldSpec& spec : fields) {
        const auto found = object.find(spec.name);
        // An explicit null counts as absent: it fails a required field and leaves an optional one
        // out of the values. A handler therefore sees no null for a declared field and must test
        // whether the key is there.
        if (found == object.end() || found->isNull()) {
            if (spec.required) {
                checked.error = ApiError{
                    400, "missing_field", QStringLiteral("缺少字段%1").arg(quoted(spec.name)), {}};
                return checked;
            }
            continue;
        }
        if (std::optional<ApiError> error = checkValue(spec, *found, what)) {
            checked.error = error;
            return checked;
        }
        checked.values.insert(spec.name, *found);
    }
    return checked;
}

// Converts first, then leaves lengths, ranges and allowed values to checkValue. *value is written
// only on success, and a null pointer is accepted when only the verdict matters.
std::optional<ApiError> parseParameter(const FieldSpec& spec, const QString& text,
                                       QJsonValue* value) {
    const QString what = QStringLiteral("参数");
    QJsonValue parsed;
    switch (spec.type) {
        case FieldSpec::Type::String:
            parsed = text;
            break;
        case FieldSpec::Type::Integer: {
            bool ok = false;
            // At most 15 digits are taken, so the number stays below 2^53 and survives the trip
            // through double in checkValue exactly. Leading zeros are allowed: "007" becomes 7.
            const qint64 number = text.toLongLong(&ok);
            // Digits only: no "+5", " 5" or "0x5" that a reader elsewhere takes otherwise.
            static const QRegularExpression digits(QStringLiteral("^-?[0-9]{1,15}$"));
            if (!ok || !digits.match(text).hasMatch())
                return invalidField(what, spec.name, QStringLiteral("应为整数"));
            parsed = number;
            break;
        }
        case FieldSpec::Type::Boolean:
            if (text == QLatin1String("true"))
                parsed = true;
            else if (text == QLatin1String("false"))
                parsed = false;
            else
                return invalidField(what, spec.name, QStringLiteral("应为true或false"));
            break;
        case FieldSpec::Type::StringList:
        case FieldSpec::Type::Object:
            // Not a parameter's type: the text is taken as it is and refused.
            parsed = text;
            break;
    }
    if (std::optional<ApiError> error = checkValue(spec, parsed, what)) return error;
    if (value) *value = parsed;
    return std::nullopt;
}

Checked checkQuery(const FieldSpecs& fields, const HttpRequest& request) {
    Checked checked;
    QSet<QString> seen;
    for (const auto& [key, text] : request.query.queryItems(QUrl::FullyDecoded)) {
        const auto spec = std::find_if(fields.begin(), fields.end(),
                                       [&](const FieldSpec& f) { return f.name == key; });
        if (spec == fields.end()) {
            checked.error = ApiError{
                400, "unknown_parameter", QStringLiteral("未知参数%1").arg(quoted(key)), {}};
            return checked;
        }
        // Without this check the later of two equal names would silently overwrite the earlier one
        // in the values.
        if (seen.contains(key)) {
            checked.error = ApiError{
                400, "invalid_parameter", QStringLiteral("参数%1重复").arg(quoted(key)), {}};
            return checked;
        }
        // Marked as seen whatever its text, so "name=" counts as present and its empty text is
        // judged by the spec's minimum length.
        seen.insert(key);
        QJsonValue value;
        if (std::optional<ApiError> error = parseParameter(*spec, text, &value)) {
            checked.error = error;
            // checkValue and parseParameter report invalid_field; for a query the code is changed
            // while the status and message stay.
            checked.error->code = "invalid_parameter";
            return checked;
        }
        checked.values.insert(key, value);
    }
    // Runs after the whole query was read, because only then is it known which required names
    // never came.
    for (const FieldSpec& spec : fields)
        if (spec.required && !seen.contains(spec.name)) {
            checked.error = ApiError{
                400, "invalid_parameter", QStringLiteral("缺少参数%1").arg(quoted(spec.name)), {}};
            return checked;
        }
    return checked;
}

}  // namespace glow::svc

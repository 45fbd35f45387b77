// The checks of what a request brings, declared with its route: the JSON
// body's fields, the query's parameters and the path's parameters, each
// with its type and range. A request that fails a check is answered 4xx
// with the field named and reaches no handler; one that passes hands the
// handler typed JSON values (integers as numbers, flags as booleans).
// Unknown fields and parameters are refused rather than ignored: a typing
// error must not turn into a request that does something else.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <limits>
#include <optional>
#include <vector>

#include "http/api_error.h"
#include "http/http_message.h"

namespace glow::svc {

struct FieldSpec {
    // StringList: an array of strings (each as a String of this spec, its
    // count between minimum and maximum); Object: any JSON object (the
    // body's size bounds it).
    enum class Type { String, Integer, Boolean, StringList, Object };
    QString name;
    Type type = Type::String;
    bool required = false;
    // Strings: length in characters, and the values allowed (empty: any).
    int minLength = 0;
    int maxLength = 1024;
    QStringList oneOf;
    // Integers.
    qint64 minimum = std::numeric_limits<int>::min();
    qint64 maximum = std::numeric_limits<int>::max();

    static FieldSpec text(const QString& name, bool required, int minLength, int maxLength);
    static FieldSpec choice(const QString& name, bool required, const QStringList& values);
    static FieldSpec integer(const QString& name, bool required, qint64 minimum, qint64 maximum);
    static FieldSpec flag(const QString& name, bool required);
    static FieldSpec textList(const QString& name, bool required, int minItems, int maxItems,
                              int maxLength);
    static FieldSpec object(const QString& name, bool required);
};

using FieldSpecs = std::vector<FieldSpec>;

struct Checked {
    std::optional<ApiError> error;
    QJsonObject values;
};

// The body as a JSON object that matches `fields` (a body is required; it
// must be sent as application/json).
Checked checkJsonBody(const FieldSpecs& fields, const HttpRequest& request);
// The query's parameters: each at most once, typed from its text.
Checked checkQuery(const FieldSpecs& fields, const HttpRequest& request);
// One value against its spec; `what` is "字段" (a body field) or "参数".
std::optional<ApiError> checkValue(const FieldSpec& spec, const QJsonValue& value,
                                   const QString& what);
// A parameter's text as its spec's type, checked.
std::optional<ApiError> parseParameter(const FieldSpec& spec, const QString& text,
                                       QJsonValue* value);

}  // namespace glow::svc

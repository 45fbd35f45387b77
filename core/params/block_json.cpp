/*
 * Converts controller parameter blocks to JSON objects and back, strictly on the way in. A
 * describe overload walks the fields of one block type and calls the same set of methods on either
 * a Writer, which fills a JSON object, or a Reader, which checks the JSON and fills the block.
 * Readers for nested objects share one error text with the outer one, and the first failure stops
 * further changes. The public functions wrap this per type, and the payload functions choose the
 * type from a command code and go through decodeBlock or encodeBlock.
 */
#include "core/params/block_json.h"

#include <QJsonArray>
#include <QSet>
#include <QStringList>
#include <cmath>
#include <initializer_list>

namespace glow {
namespace {

// ------------------------------------------------------------ descriptions
// One function per block names its fields, their JSON form and their ranges;
// the writer and the reader below both walk it.

template <typename V>
void describe(V& v, DisplayParameters& b) {
    // The first argument is the JSON key, so renaming it makes the reader refuse objects written
    // under the old name. Both limits are inclusive and only the reader applies them. The order of
    // the calls decides which error is reported when several fields are bad.
    v.number("width", b.width, 0, 65535);
    v.number("height", b.height, 0, 65535);
    v.number("panelType", b.panelType, 1, 2);          // 1 one colour, 2 two colours
    v.number("dotOrder", b.dotOrder, 1, 2);            // 1 R+G, 2 G+R
    v.number("dataPolarity", b.dataPolarity, 1, 2);    // 1 positive, 2 negative
    v.number("oePolarity", b.oePolarity, 1, 2);        // 1 active high, 2 active low
    v.number("decoderOutput", b.decoderOutput, 1, 2);  // 1 with, 2 without
    v.number("blankingTime", b.blankingTime, 0, 255);
    // A plain range would let 3 through, so the accepted values are listed one by one.
    v.choice("scanMode", b.scanMode, {1, 2, 4, 8, 16});
    v.choice("dataRows", b.dataRows, {1, 2, 4, 8, 16});
    v.numbers("scanOrder", b.scanOrder, 0, 7);
    v.numbers("reserved", b.reserved, 0, 255);
}

template <typename V>
void describe(V& v, ControllerIdBlock& b) {
    v.number("zone", b.zone, 0, 255);
    v.number("crossing", b.crossing, 0, 255);
}

template <typename V>
void describe(V& v, FirmwareVersions& b) {
    // Texts have no range; their limit is the size of the char array, which the template deduces.
    v.text("iap", b.iap);
    v.text("app", b.app);
}

template <typename V>
void describe(V& v, SerialParameters& b) {
    v.number("baudRate", b.baudRate, 0, 0xFFFFFFFFu);
    v.number("parity", b.parity, 0, 2);      // 0 none, 1 even, 2 odd
    v.number("stopBits", b.stopBits, 0, 3);  // 0 "1", 1 "0.5", 2 "2", 3 "1.5"
    v.number("timeout", b.timeout, 0, 65535);
}

template <typename V>
void describe(V& v, NetworkParameters& b) {
    v.number("workMode", b.workMode, 1, 2);  // 1 server, 2 client
    v.number("protocol", b.protocol, 1, 2);  // 1 TCP, 2 UDP
    // The array length is deduced from the field, so the reader demands exactly that many entries.
    v.numbers("ip", b.ip, 0, 255);
    v.numbers("mask", b.mask, 0, 255);
    v.numbers("gateway", b.gateway, 0, 255);
    v.number("port", b.port, 0, 65535);
    v.numbers("serverIp", b.serverIp, 0, 255);
    v.number("serverPort", b.serverPort, 0, 65535);
}

template <typename V>
void describe(V& v, ProgramGroupParameters& b) {
    v.number("portMode", b.portMode, 1, 3);  // 1 normal, 2 waiting area, 3 red/green
    // The lambda takes V&, so the nested call gets a Writer or a Reader of its own for each port.
    // The count has no key: it is written as the length of the "programs" array and taken from
    // that length when read.
    v.objects("ports", b.ports, [](V& port, PortPrograms& p) {
        port.countedList("programs", p.count, p.programs, 0, 63);
    });
}

template <typename V>
void describe(V& v, IoOutputSchedule& b) {
    v.objects("ports", b.ports, [](V& port, IoPort& p) {
        port.number("workMode", p.workMode, 0, 4);  // 0 off, 1 manual, 2 follow, 3 pulse, 4 timed
        port.number("value", p.value, 0, 31);
        // Arrays of objects nest to any depth this way, each level adding to the path in error
        // texts: a bad hour here is reported as "ports[2].timeSlots[1].endHour".
        port.objects("timeSlots", p.timeSlots, [](V& slot, IoSlot& s) {
            slot.number("endHour", s.endHour, 0, 23);
            slot.number("endMinute", s.endMinute, 0, 59);
            slot.number("mode", s.mode, 0, 3);
            slot.number("value", s.value, 0, 31);
        });
    });
}

template <typename V>
void describe(V& v, BrightnessParameters& b) {
    v.number("adjustMode", b.adjustMode, 1, 2);  // 1 fixed, 2 by time of day
    v.number("level", b.level, 0, 31);
    v.objects("timeSlots", b.timeSlots, [](V& slot, BrightnessSlot& s) {
        slot.number("startHour", s.startHour, 0, 23);
        slot.number("startMinute", s.startMinute, 0, 59);
        slot.number("level", s.level, 0, 31);
    });
}

template <typename V>
void describe(V& v, ScreenPowerParameters& b) {
    v.number("mode", b.mode, 1, 2);        // 1 by command, 2 by schedule
    v.number("command", b.command, 1, 2);  // 1 screen on, 2 screen off
    // Unlike the program lists above, this count is a field of its own. The offPeriods array must
    // still hold an object for every element of the block's array, also when periodCount is
    // smaller.
    v.number("periodCount", b.periodCount, 0, 4);
    v.objects("offPeriods", b.periods, [](V& period, OffPeriod& p) {
        period.number("startHour", p.startHour, 0, 23);
        period.number("startMinute", p.startMinute, 0, 59);
        period.number("endHour", p.endHour, 0, 23);
        period.number("endMinute", p.endMinute, 0, 59);
    });
}

template <typename V>
void describe(V& v, RestartParameters& b) {
    // A number, not a JSON boolean: true is refused as not being a whole number.
    v.number("enabled", b.enabled, 1, 2);  // 1 enabled, 2 disabled
    v.number("hour", b.hour, 0, 23);
    v.number("minute", b.minute, 0, 59);
}

// ------------------------------------------------------------ block -> JSON

class Writer {
public:
    // Holds a reference, so the object must outlive the writer. Its methods take the same
    // arguments as those of Reader, which is what lets one description serve both; the limits are
    // accepted and ignored.
    explicit Writer(QJsonObject& out) : out_(out) {}

    template <typename Field>
    void number(const char* key, const Field& field, double, double) {
        // A double holds every 32-bit value exactly, so even the largest baud rate keeps all its
        // digits.
        out_.insert(QLatin1String(key), double(field));
    }
    void choice(const char* key, uint8_t field, std::initializer_list<int>) {
        out_.insert(QLatin1String(key), int(field));
    }
    template <size_t N>
    void numbers(const char* key, const uint8_t (&field)[N], int, int) {
        QJsonArray array;
        for (uint8_t value : field) array.append(int(value));
        out_.insert(QLatin1String(key), array);
    }
    template <size_t N>
    void countedList(const char* key, uint8_t count, const uint8_t (&entries)[N], int, int) {
        QJsonArray array;
        // The count comes from the block and may exceed the array, so it is capped: a count of 200
        // over N entries writes N of them.
        for (size_t i = 0; i < std::min<size_t>(count, N); ++i) array.append(int(entries[i]));
        out_.insert(QLatin1String(key), array);
    }
    template <size_t N>
    void text(const char* key, const char (&field)[N]) {
        // A text that fills its field has no terminating zero, so the search for one stops at N.
        out_.insert(QLatin1String(key), QString::fromLatin1(field, qsizetype(strnlen(field, N))));
    }
    template <typename Element, size_t N, typename Describe>
    void objects(const char* key, Element (&elements)[N], Describe describeElement) {
        QJsonArray array;
        for (Element& element : elements) {
            QJsonObject object;
            // A fresh object and writer per element keep equal keys of neighbouring elements
            // apart. The object is appended only once its description has filled it.
            Writer inner(object);
            describeElement(inner, element);
            array.append(object);
        }
        out_.insert(QLatin1String(key), array);
    }

private:
    QJsonObject& out_;
};

// ------------------------------------------------------------ JSON -> block

class Reader {
public:
    // Keeps references to the object and the error text, so both must outlive the reader. The path
    // is empty for the outermost object.
    Reader(const QJsonObject& in, QString path, QString& error)
        : in_(in), path_(std::move(path)), error_(error) {}

    // The error text doubles as the failure flag, so it has to be empty when the outermost reader
    // starts, and every failure must put some text into it.
    bool failed() const { return !error_.isEmpty(); }

    template <typename Field>
    void number(const char* key, Field& field, double lo, double hi) {
        double value = 0;
        // The field is assigned only after the range check and keeps its value otherwise.
        if (take(key, lo, hi, value)) assign(field, value);
    }
    void choice(const char* key, uint8_t& field, std::initializer_list<int> allowed) {
        double value = 0;
        // This first check reports 300 as outside 0..255; a value such as 3 passes it and is then
        // compared with the list.
        if (!take(key, 0, 255, value)) return;
        for (int a : allowed)
            if (a == value) {
                field = uint8_t(value);
                return;
            }
        // For scanMode 3 this gives "scanMode: 3 is not one of 1, 2, 4, 8, 16".
        QStringList names;
        for (int a : allowed) names << QString::number(a);
        fail(key, QStringLiteral("%1 is not one of %2").arg(value).arg(names.join(", ")));
    }
    template <size_t N>
    void numbers(const char* key, uint8_t (&field)[N], int lo, int hi) {
        QJsonArray array;
        if (!takeArray(key, array)) return;
        // Shorter arrays are refused too, so that no entry silently keeps an old value.
        if (size_t(array.size()) != N) {
            fail(key, QStringLiteral("expected an array of %1 numbers").arg(N));
            return;
        }
        fillEntries(key, array, field, lo, hi);
    }
    template <size_t N>
    void countedList(const char* key, uint8_t& count, uint8_t (&entries)[N], int lo, int hi) {
        QJsonArray array;
        if (!takeArray(key, array)) return;
        // Must come before fillEntries, which relies on its caller for the bound. An empty array
        // is accepted and gives a count of 0.
        if (size_t(array.size()) > N) {
            fail(key, QStringLiteral("holds at most %1 entries").arg(N));
            return;
        }
        // Filled aside first, so count and entries change together or not at all. Unused places
        // become zero: [5, 9] gives a count of 2 and the entries 5, 9, 0 and so on.
        uint8_t filled[N] = {};
        if (!fillEntries(key, array, filled, lo, hi)) return;
        count = uint8_t(array.size());
        std::copy(std::begin(filled), std::end(filled), std::begin(entries));
    }
    template <size_t N>
    void text(const char* key, char (&field)[N]) {
        QJsonValue value = value_(key);
        if (failed()) return;
        if (!value.isString()) {
            fail(key, QStringLiteral("expected a text"));
            return;
        }
        QString text = value.toString();
        QByteArray bytes = text.toLatin1();
        // toLatin1 replaces what it cannot represent, so a changed round trip reveals such
        // characters. A zero byte is refused because the writer stops at the first one and would
        // drop the rest.
        if (QString::fromLatin1(bytes) != text || bytes.contains('\0')) {
            fail(key, QStringLiteral("holds characters that are not single bytes"));
            return;
        }
        // Exactly N characters are allowed and leave no room for a terminating zero.
        if (size_t(bytes.size()) > N) {
            fail(key, QStringLiteral("is longer than %1 characters").arg(N));
            return;
        }
        // Clears the whole field first, or the tail of a longer old text would remain behind a
        // shorter new one.
        std::fill(std::begin(field), std::end(field), '\0');
        std::copy(bytes.begin(), bytes.end(), field);
    }
    template <typename Element, size_t N, typename Describe>
    void objects(const char* key, Element (&elements)[N], Describe describeElement) {
        QJsonArray array;
        if (!takeArray(key, array)) return;
        if (size_t(array.size()) != N) {
            fail(key, QStringLiteral("expected an array of %1 objects").arg(N));
            return;
        }
        // Stops at the first element that fails, since the inner readers write into the same error
        // text.
        for (size_t i = 0; i < N && !failed(); ++i) {
            QString where = QStringLiteral("%1[%2]").arg(pathOf(key)).arg(i);
            if (!array[qsizetype(i)].isObject()) {
                error_ = where + QStringLiteral(": expected an object");
                return;
            }
            QJsonObject object = array[qsizetype(i)].toObject();
            // The inner reader has its own set of known keys and needs its own finish() call; the
            // outer one sees only the key of the array.
            Reader inner(object, where, error_);
            describeElement(inner, elements[i]);
            inner.finish();
        }
    }

    // After the description: every field of the object must have been known.
    void finish() {
        // After a failure the set of known keys may be incomplete, because nested descriptions are
        // cut short, and the first error is the one to keep.
        if (failed()) return;
        for (auto it = in_.begin(); it != in_.end(); ++it)
            if (!known_.contains(it.key())) {
                error_ = pathOf(it.key()) + QStringLiteral(": unknown field");
                return;
            }
    }

private:
    // These conversions do no checking. A double outside the target's range has no defined result
    // in C++, so the limits given in the descriptions must fit the field's type.
    static void assign(uint8_t& field, double value) { field = uint8_t(value); }
    static void assign(le16& field, double value) { field = uint16_t(value); }
    static void assign(le32& field, double value) { field = uint32_t(value); }

    QString pathOf(const QString& key) const {
        return path_.isEmpty() ? key : path_ + QLatin1Char('.') + key;
    }
    void fail(const char* key, const QString& why) {
        // Keeps the first error; later ones never replace it.
        if (!failed()) error_ = pathOf(QLatin1String(key)) + QStringLiteral(": ") + why;
    }
    QJsonValue value_(const char* key) {
        // Registers the key even when it is missing or an error is already set, which is how
        // finish() tells described keys from unknown ones.
        known_.insert(QLatin1String(key));
        if (failed()) return {};
        QJsonValue value = in_.value(QLatin1String(key));
        if (value.isUndefined()) fail(key, QStringLiteral("missing"));
        return value;
    }
    bool whole(const QJsonValue& value, double& out) {
        // Texts holding digits are refused, and so is 1.5, while 5.0 counts as 5.
        if (!value.isDouble()) return false;
        double d = value.toDouble();
        if (!std::isfinite(d) || std::floor(d) != d) return false;
        out = d;
        return true;
    }
    bool take(const char* key, double lo, double hi, double& out) {
        QJsonValue value = value_(key);
        if (failed()) return false;
        if (!whole(value, out)) {
            fail(key, QStringLiteral("expected a whole number"));
            return false;
        }
        // Checked while still a double, before any narrowing: 65536 for a 16-bit field is reported
        // instead of wrapping to 0.
        if (out < lo || out > hi) {
            fail(key, QStringLiteral("%1 is outside %2..%3")
                          .arg(out, 0, 'f', 0)
                          .arg(lo, 0, 'f', 0)
                          .arg(hi, 0, 'f', 0));
            return false;
        }
        return true;
    }
    bool takeArray(const char* key, QJsonArray& out) {
        QJsonValue value = value_(key);
        if (failed()) return false;
        if (!value.isArray()) {
            fail(key, QStringLiteral("expected an array"));
            return false;
        }
        out = value.toArray();
        return true;
    }
    template <size_t N>
    bool fillEntries(const char* key, const QJsonArray& array, uint8_t (&out)[N], int lo, int hi) {
        // The array must hold at most N entries; both callers check this first. Entries before a
        // bad one are already stored, so callers must not use the result after false. A bad third
        // octet reads "ip: [2] 300 is outside 0..255".
        for (qsizetype i = 0; i < array.size(); ++i) {
            double d = 0;
            QString where = QStringLiteral("[%1]").arg(i);
            if (!whole(array[i], d)) {
                fail(key, where + QStringLiteral(" expected a whole number"));
                return false;
            }
            if (d < lo || d > hi) {
                fail(key,
                     where +
                         QStringLiteral(" %1 is outside %2..%3").arg(d, 0, 'f', 0).arg(lo).arg(hi));
                return false;
            }
            out[i] = uint8_t(d);
        }
        return true;
    }

    const QJsonObject& in_;
    QString path_;
    QString& error_;
    QSet<QString> known_;
};

template <typename Block>
QJsonObject writeJson(const Block& block) {
    QJsonObject out;
    Writer writer(out);
    Block copy = block;  // the descriptions take their block by reference
    describe(writer, copy);
    return out;
}

template <typename Block>
bool readJson(const QJsonObject& json, Block& block, QString* error) {
    // Works on a copy because the reader assigns field by field and may fail halfway. Starting
    // from the caller's values keeps anything a description does not name.
    Block copy = block;
    QString why;
    Reader reader(json, QString(), why);
    describe(reader, copy);
    reader.finish();
    if (!why.isEmpty()) {
        if (error) *error = why;
        return false;
    }
    // The only place where the caller's block changes, reached when the whole object was accepted.
    block = copy;
    return true;
}

// A new block type needs a row here, a describe overload, a case in withBlockOf, a GLOW_BLOCK_JSON
// line and the declarations in the header. The last column is for callers; no function here looks
// at it.
const JsonBlockInfo kJsonBlocks[] = {
    {"display", cmd::kDisplay, sizeof(DisplayParameters), true},
    {"controllerId", cmd::kControllerId, sizeof(ControllerIdBlock), true},
    {"firmwareVersions", cmd::kFirmwareVersions, sizeof(FirmwareVersions), false},
    {"serial", cmd::kSerial, sizeof(SerialParameters), true},
    {"network", cmd::kNetwork, sizeof(NetworkParameters), true},
    {"programGroups", cmd::kProgramGroups, sizeof(ProgramGroupParameters), true},
    {"ioOutput", cmd::kIoOutput, sizeof(IoOutputSchedule), true},
    {"brightness", cmd::kBrightness, sizeof(BrightnessParameters), true},
    {"screenPower", cmd::kScreenPower, sizeof(ScreenPowerParameters), true},
    {"timedRestart", cmd::kTimedRestart, sizeof(RestartParameters), true},
};

// Calls f with a value-initialised block of the type that `code` carries.
template <typename F>
bool withBlockOf(uint8_t code, F&& f) {
    switch (code) {
        case cmd::kDisplay:
            // The comma discards what f returns, so true means only that the code is known. A
            // failure inside f has to reach the caller through what f captures.
            return f(DisplayParameters{}), true;
        case cmd::kControllerId:
            return f(ControllerIdBlock{}), true;
        case cmd::kFirmwareVersions:
            return f(FirmwareVersions{}), true;
        case cmd::kSerial:
            return f(SerialParameters{}), true;
        case cmd::kNetwork:
            return f(NetworkParameters{}), true;
        case cmd::kProgramGroups:
            return f(ProgramGroupParameters{}), true;
        case cmd::kIoOutput:
            return f(IoOutputSchedule{}), true;
        case cmd::kBrightness:
            return f(BrightnessParameters{}), true;
        case cmd::kScreenPower:
            return f(ScreenPowerParameters{}), true;
        case cmd::kTimedRestart:
            return f(RestartParameters{}), true;
        default:
            return false;
    }
}

}  // namespace

std::span<const JsonBlockInfo> jsonBlocks() {
    return kJsonBlocks;
}

// The match is exact, including case. The result points into the static table, so it stays valid
// and is not to be freed.
const JsonBlockInfo* jsonBlockByName(const QString& name) {
    for (const auto& info : kJsonBlocks)
        if (name == QLatin1String(info.name)) return &info;
    return nullptr;
}

const JsonBlockInfo* jsonBlockByCode(uint8_t code) {
    for (const auto& info : kJsonBlocks)
        if (info.code == code) return &info;
    return nullptr;
}

// Defines the overloads declared in the header, which cannot be templates there because writeJson
// and readJson are local to this source.
#define GLOW_BLOCK_JSON(Block)                                             \
    QJsonObject toJson(const Block& block) {                               \
        return writeJson(block);                                           \
    }                                                                      \
    bool fromJson(const QJsonObject& json, Block& block, QString* error) { \
        return readJson(json, block, error);                               \
    }
GLOW_BLOCK_JSON(DisplayParameters)
GLOW_BLOCK_JSON(ControllerIdBlock)
GLOW_BLOCK_JSON(FirmwareVersions)
GLOW_BLOCK_JSON(SerialParameters)
GLOW_BLOCK_JSON(NetworkParameters)
GLOW_BLOCK_JSON(ProgramGroupParameters)
GLOW_BLOCK_JSON(IoOutputSchedule)
GLOW_BLOCK_JSON(BrightnessParameters)
GLOW_BLOCK_JSON(ScreenPowerParameters)
GLOW_BLOCK_JSON(RestartParameters)
#undef GLOW_BLOCK_JSON

QJsonObject payloadToJson(uint8_t code, std::span<const uint8_t> bytes) {
    QJsonObject out;
    // The block passed in serves only to carry its type; its value is replaced by what decodeBlock
    // makes of the bytes.
    withBlockOf(code, [&](auto block) { out = toJson(decodeBlock<decltype(block)>(bytes)); });
    return out;
}

std::optional<std::vector<uint8_t>> payloadFromJson(uint8_t code, const QJsonObject& json,
                                                    QString* error) {
    std::optional<std::vector<uint8_t>> out;
    // A refused object leaves out empty although the code is known; fromJson has then already set
    // the error.
    bool known = withBlockOf(code, [&](auto block) {
        if (!fromJson(json, block, error)) return;
        auto bytes = encodeBlock(block);
        out.emplace(bytes.begin(), bytes.end());
    });
    // Only an unknown code is reported here, so the reason given by fromJson is not overwritten.
    // The code is padded to two hex digits, 10 appearing as 0x0a.
    if (!known && error)
        *error = QStringLiteral("command 0x%1 has no JSON form").arg(code, 2, 16, QLatin1Char('0'));
    return out;
}

}  // namespace glow

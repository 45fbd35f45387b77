// What the operator sees while an exchange blocks the window and after it:
// the wait cursor, a status line naming the sign and the operation, then the
// outcome with the meaning of a failure code, so that a message such as
// "获取失败,错误代码:-3" is explained where the operator can look it up.
#pragma once

#include <QString>
#include <cstdint>

namespace glow {

class Ccust;
class StatusSink;

class ExchangeStatus {
public:
    explicit ExchangeStatus(StatusSink& sink) : sink_(sink) {}
    ~ExchangeStatus();  // ends a begun exchange that was not ended
    ExchangeStatus(const ExchangeStatus&) = delete;
    ExchangeStatus& operator=(const ExchangeStatus&) = delete;

    // Before the exchange: wait cursor on, "北口: 正在读时…".
    void begin(const QString& sign, const QString& operation);
    // After it, before any message box: wait cursor off and "北口: 读时成功"
    // or "北口: 读时失败,错误代码:-3(无应答,等待超时)".
    void end(int32_t result);

    // The meaning of an exchange result: a link error (-1 .. -10) or a
    // status byte of the controller (1 .. 255); empty for 0.
    static QString meaning(int32_t result);
    // "北口: 读时失败,错误代码:-3(无应答,等待超时)" and its kin.
    static QString runningText(const QString& sign, const QString& operation);
    static QString outcomeText(const QString& sign, const QString& operation, int32_t result);
    // The sign as the operator knows it: its name in the registry.
    static QString signName(const Ccust& site, int device);

private:
    StatusSink& sink_;
    QString sign_;
    QString operation_;
    bool busy_ = false;
};

}  // namespace glow

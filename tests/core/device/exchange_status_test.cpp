// What the status line says about an exchange, and that the wait cursor
// covers the exchange alone.
#include <gtest/gtest.h>

#include <QStringList>

#include "core/common/status_sink.h"
#include "core/device/exchange_status.h"

namespace glow {
namespace {

class RecordingSink : public StatusSink {
public:
    void showStatus(const QString& text) override { events << "text " + text; }
    void setBusy(bool busy) override { events << (busy ? "busy" : "idle"); }
    QStringList events;
};

TEST(ExchangeStatus, EveryResultCodeHasItsMeaning) {
    const std::pair<int32_t, const char*> cases[] = {
        {0, ""},
        {-1, "未连接,设备不在线或连接已断开"},
        {-2, "发送失败"},
        {-3, "无应答,等待超时"},
        {-4, "应答起始字节错误"},
        {-5, "应答与请求的命令不符"},
        {-6, "应答长度错误"},
        {-7, "通讯方式错误或应答类型不符"},
        {-10, "CRC校验错误"},
        {1, "控制卡拒绝执行,状态码1"},
        {255, "控制卡拒绝执行,状态码255"},
        // Nothing the library returns today, but never an empty explanation.
        {-8, "未知错误"},
        {256, "未知错误"},
    };
    for (const auto& [code, meaning] : cases)
        EXPECT_EQ(ExchangeStatus::meaning(code), QString::fromUtf8(meaning)) << code;
}

TEST(ExchangeStatus, CursorAndTextsFollowTheExchange) {
    RecordingSink sink;
    {
        ExchangeStatus status(sink);
        status.begin("北口", "读时");
        EXPECT_EQ(sink.events, (QStringList{"text 北口: 正在读时…", "busy"}));
        status.end(-3);
        status.begin("南口", "获取基本参数");
        status.end(0);
        status.begin("南口", "设置网络参数");
        // Left without end(): the cursor must not stay a wait cursor.
    }
    EXPECT_EQ(sink.events, (QStringList{"text 北口: 正在读时…", "busy", "idle",
                                        "text 北口: 读时失败,错误代码:-3(无应答,等待超时)",
                                        "text 南口: 正在获取基本参数…", "busy", "idle",
                                        "text 南口: 获取基本参数成功",
                                        "text 南口: 正在设置网络参数…", "busy", "idle"}));
}

}  // namespace
}  // namespace glow

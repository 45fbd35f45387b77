// The page "节目参数": the program groups of the six ports (0x05) and the IO
// output schedule (0x60). Both blocks are edited one port at a time and sent
// or received whole; their working copies live for the whole run.
#pragma once

#include <QStringList>
#include <QTime>
#include <array>
#include <bitset>

#include "core/params/param_exchange.h"

namespace glow {

namespace program_items {
QStringList portMode();        // "常规模式", "待转区模式", "红绿模式"
QStringList portNumber();      // "1" .. "6"
QStringList ioWorkMode();      // "无效", "手动", "跟随", "脉宽", "定时"
QStringList slotMode();        // "无效", "手动", "跟随", "脉宽"
QStringList values(int mode);  // "0".."31" for "脉宽", else "0", "1"
}  // namespace program_items

// The 64 program check boxes: box j stands for program index j.
struct ProgramBoxes {
    std::bitset<64> ticked;
    std::bitset<64> visible;  // the sign's programs
};

class ProgramGroupPage {
public:
    static constexpr int kBoxes = 64;

    explicit ProgramGroupPage(ParamExchange& exchange) : exchange_(exchange) {}

    const ProgramGroupParameters& block() const { return block_; }
    int currentPort() const { return currentPort_; }

    // Showing the page: port 0 is current again; the boxes keep their ticks.
    void pageShown() { currentPort_ = 0; }
    // "全选": every box, hidden ones too, takes the state of "全选".
    static void tickAll(bool state, ProgramBoxes& boxes);
    // The current port's list from the ticked visible boxes. More than 16 is
    // refused with a message and changes nothing.
    bool collect(const ProgramBoxes& boxes);
    // "端口号": the list shown so far is collected, then `port` is current and
    // its list ticked. False (still on the old port) when the collect failed.
    bool choosePort(int port, ProgramBoxes& boxes);
    // "获取": the port mode list's index, port 0 current, its list ticked.
    bool read(int& portMode, ProgramBoxes& boxes);
    // "设置": port mode and the current port's list, then all six ports.
    bool write(int portMode, const ProgramBoxes& boxes);

private:
    // Unticks every box and ticks those of the current port's list; entries
    // beyond 16 or above 63 have no box and are left out.
    void tickCurrent(ProgramBoxes& boxes) const;

    ParamExchange& exchange_;
    ProgramGroupParameters block_{};
    int currentPort_ = 0;
};

// One IO port as the group "IO输出" shows it: item indexes (-1: nothing
// selected) and the slots' end times.
struct IoSlotControls {
    QTime end{0, 0};
    int mode = -1, value = -1;
};
struct IoControls {
    int workMode = -1, value = -1;
    std::array<IoSlotControls, 4> timeSlots;
};

class IoOutputPage {
public:
    static constexpr int kTimed = 4;  // work mode "定时"
    static constexpr int kPulse = 3;  // "脉宽"

    explicit IoOutputPage(ParamExchange& exchange) : exchange_(exchange) {}

    const IoOutputSchedule& block() const { return block_; }
    int currentPort() const { return currentPort_; }

    void pageShown() { currentPort_ = 0; }

    // Which controls a work mode or slot mode shows.
    static bool slotsVisible(int workMode) { return workMode == kTimed; }
    static bool valueVisible(int mode) { return mode == 1 || mode == kPulse; }
    static int valueCount(int mode) { return mode == kPulse ? 32 : 2; }
    // A changed work mode or slot mode starts its value list at "0".
    static void workModeChanged(IoControls& c) { c.value = 0; }
    static void slotModeChanged(IoSlotControls& s) { s.value = 0; }

    // The end times must not decrease from slot 1 to slot 4 (checked only
    // in "定时"); otherwise "时段结束时间有误" and false.
    bool checkEndTimes(const IoControls& controls);
    // "端口号": refused (false, the current port stays) when the end times
    // fail the check; else the shown port is stored, `port` becomes current
    // and `controls` show it.
    bool choosePort(int port, IoControls& controls);
    // "获取": the copy is cleared and read; every port's slot 4 ends at 23:59;
    // port 0 current and shown.
    bool read(IoControls& controls);
    // "设置": the end-time check, the shown port stored, all six ports sent.
    bool write(const IoControls& controls);
    // The controls that show a port of the working copy.
    IoControls load(int port) const;

private:
    void store(const IoControls& controls);

    ParamExchange& exchange_;
    IoOutputSchedule block_{};
    int currentPort_ = 0;
};

}  // namespace glow

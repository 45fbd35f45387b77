/*
 * Edits two blocks of per-port settings in a working copy: program lists ticked as check boxes,
 * and IO work modes with four time slots. What the controls show belongs to currentPort_, so
 * switching ports first stores the controls there and then loads the new port; a refused store
 * stays on the old port. Reading replaces the block and shows port 0. Writing stores the shown
 * port first and then sends the whole block.
 */
#include "core/params/program_page.h"

#include <algorithm>

namespace glow {

namespace program_items {
QStringList portMode() {
    return {"常规模式", "待转区模式", "红绿模式"};
}
QStringList portNumber() {
    return {"1", "2", "3", "4", "5", "6"};
}
// The item order is the stored value: IoOutputPage::kPulse (3) and kTimed (4) are positions in
// this list, and slotMode() is the same list without its last item.
QStringList ioWorkMode() {
    return {"无效", "手动", "跟随", "脉宽", "定时"};
}
QStringList slotMode() {
    return {"无效", "手动", "跟随", "脉宽"};
}
QStringList values(int mode) {
    QStringList items;
    for (int v = 0; v < IoOutputPage::valueCount(mode); ++v) items << QString::number(v);
    return items;
}
}  // namespace program_items

// ---------------------------------------------------------- program groups

void ProgramGroupPage::tickAll(bool state, ProgramBoxes& boxes) {
    if (state)
        boxes.ticked.set();
    else
        boxes.ticked.reset();
}

bool ProgramGroupPage::collect(const ProgramBoxes& boxes) {
    // Ticks on hidden boxes are dropped here, so tickAll may set all 64 bits without a hidden
    // program reaching the list.
    const std::bitset<64> chosen = boxes.ticked & boxes.visible;
    if (chosen.count() > size_t(ProgramGroupParameters::kProgramsPerPort)) {
        exchange_.inform(param_text::tooManyPrograms(currentPort_, int(chosen.count())));
        return false;
    }
    PortPrograms& port = block_.ports[currentPort_];
    int count = 0;
    // Walking the boxes upwards sorts the list: visible ticks on 9, 0 and 5 give programs 0, 5, 9
    // and a count of 3.
    for (int box = 0; box < kBoxes; ++box)
        if (chosen[size_t(box)]) port.programs[count++] = uint8_t(box);
    // Entries past the count go as they are held.
    port.count = uint8_t(count);
    return true;
}

void ProgramGroupPage::tickCurrent(ProgramBoxes& boxes) const {
    boxes.ticked.reset();
    const PortPrograms& port = block_.ports[currentPort_];
    // The count comes from a received block and may exceed the list limit, so it is capped before
    // it is used for indexing.
    const int valid = std::min<int>(port.count, ProgramGroupParameters::kProgramsPerPort);
    for (int i = 0; i < valid; ++i)
        if (port.programs[i] < kBoxes) boxes.ticked.set(port.programs[i]);
}

bool ProgramGroupPage::choosePort(int port, ProgramBoxes& boxes) {
    if (port < 0 || port >= ProgramGroupParameters::kPorts) return false;
    // Must come before currentPort_ changes, because collect writes into the port that is current.
    if (!collect(boxes)) return false;
    currentPort_ = port;
    tickCurrent(boxes);
    return true;
}

bool ProgramGroupPage::read(int& portMode, ProgramBoxes& boxes) {
    if (!exchange_.read(cmd::kProgramGroups, block_)) return false;
    portMode = listIndex(block_.portMode, 3, 1);
    currentPort_ = 0;
    tickCurrent(boxes);
    return true;
}

bool ProgramGroupPage::write(int portMode, const ProgramBoxes& boxes) {
    if (!collect(boxes)) return false;
    block_.portMode = listByte(portMode, 1);
    return exchange_.write(cmd::kProgramGroups, block_);
}

// ---------------------------------------------------------------- IO output

bool IoOutputPage::checkEndTimes(const IoControls& c) {
    // Equal neighbours pass: ends of 08:00, 12:00, 12:00 and 23:59 are accepted, while 12:00
    // followed by 08:00 is refused.
    if (c.workMode != kTimed) return true;
    // "HHmmss" texts compare in time order.
    for (int s = 1; s < 4; ++s)
        if (c.timeSlots[s - 1].end.toString("HHmmss") > c.timeSlots[s].end.toString("HHmmss")) {
            exchange_.inform(param_text::endTimesOutOfOrder());
            return false;
        }
    return true;
}

// Checks nothing itself; choosePort and write call checkEndTimes first, so times out of order do
// not reach the block.
void IoOutputPage::store(const IoControls& c) {
    IoPort& port = block_.ports[currentPort_];
    port.workMode = listByte(c.workMode);
    port.value = listByte(c.value);
    for (int s = 0; s < 4; ++s) {
        const IoSlotControls& controls = c.timeSlots[s];
        IoSlot& slot = port.timeSlots[s];
        slot.endHour = uint8_t(controls.end.hour());
        slot.endMinute = uint8_t(controls.end.minute());
        slot.mode = listByte(controls.mode);
        slot.value = listByte(controls.value);
    }
}

IoControls IoOutputPage::load(int portIndex) const {
    const IoPort& port = block_.ports[portIndex];
    IoControls c;
    c.workMode = listIndex(port.workMode, 5);
    // The length of the value list depends on the mode, so the mode is decoded first: mode 3
    // allows 32 values, the others 2.
    c.value = listIndex(port.value, valueCount(c.workMode));
    for (int s = 0; s < 4; ++s) {
        const IoSlot& slot = port.timeSlots[s];
        IoSlotControls& controls = c.timeSlots[s];
        // A time outside the day shows as the latest the picker can show.
        controls.end = QTime(std::min<int>(slot.endHour, 23), std::min<int>(slot.endMinute, 59));
        controls.mode = listIndex(slot.mode, 4);
        controls.value = listIndex(slot.value, valueCount(controls.mode));
    }
    return c;
}

bool IoOutputPage::choosePort(int port, IoControls& c) {
    if (port < 0 || port >= IoOutputSchedule::kPorts) return false;
    if (!checkEndTimes(c)) return false;
    // Goes to the old currentPort_. Choosing the port already shown therefore saves its controls
    // and loads them again.
    store(c);
    currentPort_ = port;
    c = load(port);
    return true;
}

bool IoOutputPage::read(IoControls& c) {
    block_ = {};
    if (!exchange_.read(cmd::kIoOutput, block_)) return false;
    // Done for all ports at once, not just the shown one, because write sends ports that were not
    // visited as the block holds them.
    for (IoPort& port : block_.ports) {
        port.timeSlots[3].endHour = 23;
        port.timeSlots[3].endMinute = 59;
    }
    currentPort_ = 0;
    c = load(0);
    return true;
}

bool IoOutputPage::write(const IoControls& c) {
    if (!checkEndTimes(c)) return false;
    store(c);
    return exchange_.write(cmd::kIoOutput, block_);
}

}  // namespace glow

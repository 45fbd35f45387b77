// Serial transport over termios. A port is named as below /dev: "ttyUSB0",
// "ttyS1", or "pts/3" for a pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "cust.h"

namespace glow::link {

bool setNonStandardBaud(int fd, int baud);  // serial_baud_linux.cpp

namespace {

// Only plain device names: letters, digits and '_' in at most two parts
// ("pts/3"), so that a name can never leave /dev.
bool isPortName(const char* name) {
    if (name == nullptr || name[0] == '\0' || std::strlen(name) > 15) return false;
    int slashes = 0;
    // Starting as if a slash came before makes a leading slash fail by the same test as a double
    // one. "pts/3" passes with one slash, "pts//3" and "a/b/c" do not, and the final return
    // refuses "pts/".
    char previous = '/';
    for (const char* p = name; *p; ++p) {
        if (*p == '/') {
            if (previous == '/' || ++slashes > 1) return false;
        } else if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_') {
            return false;
        }
        previous = *p;
    }
    return previous != '/';
}

// B0 marks a rate that has no constant here, such as 14400; openSerial then sets the rate through
// setNonStandardBaud.
speed_t standardSpeed(int baud) {
    switch (baud) {
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        case 460800: return B460800;
        case 921600: return B921600;
        default: return B0;
    }
}

}  // namespace

CSerial::CSerial() {
    // A handle of -1 means closed, which the other methods test for before they touch the port.
    for (int i = 0; i < kSerialPortCount; ++i) {
        baud_[i] = 9600;
        handle_[i] = -1;
    }
}

CSerial::~CSerial() {
    for (int i = 0; i < kSerialPortCount; ++i) closeSerial(i);
}

bool CSerial::serialOpen(int index) const { return handle_[index] >= 0; }

// Closes whatever the slot held first, so a refused name or a failed open still leaves it closed.
// The new descriptor is stored only once the port is fully configured.
bool CSerial::openSerial(const char* name, int index) {
    closeSerial(index);
    if (!isPortName(name)) return false;
    std::string path = std::string("/dev/") + name;
    // O_NONBLOCK keeps the open from waiting for a carrier and lets writeSerial see EAGAIN when
    // the output buffer is full. O_NOCTTY stops the port from becoming the controlling terminal.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    termios tio{};
    if (!isatty(fd) || tcgetattr(fd, &tio) != 0) {
        ::close(fd);
        return false;
    }
    ioctl(fd, TIOCEXCL);  // not shared, like the port of a single program
    cfmakeraw(&tio);      // binary: no translation, no echo, no signals
    tio.c_cflag &= ~(PARENB | CSTOPB | CSIZE | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    // With both at zero a read returns at once with what is there; the waiting is done by poll in
    // readSerial.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    speed_t speed = standardSpeed(baud_[index]);
    bool ok;
    if (speed != B0) {
        cfsetispeed(&tio, speed);
        cfsetospeed(&tio, speed);
        ok = tcsetattr(fd, TCSANOW, &tio) == 0;
    } else {
        // The raw mode goes in first, because setNonStandardBaud reads the port's current settings
        // back and replaces only the speed.
        ok = tcsetattr(fd, TCSANOW, &tio) == 0 && setNonStandardBaud(fd, baud_[index]);
    }
    if (!ok) {
        ::close(fd);
        return false;
    }
    // Drops bytes that arrived before the new settings were in force.
    tcflush(fd, TCIOFLUSH);
    handle_[index] = fd;
    return true;
}

// Returns the bytes accepted, which may be fewer than count. The one second limit applies to each
// wait for buffer space, not to the whole call.
int32_t CSerial::writeSerial(int index, const uint8_t* bytes, int32_t count) {
    int fd = handle_[index];
    if (fd < 0) return 0;
    int32_t written = 0;
    while (written < count) {
        ssize_t n = ::write(fd, bytes + written, size_t(count - written));
        if (n > 0) {
            written += int32_t(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 1000) != 1) break;
        } else if (!(n < 0 && errno == EINTR)) {
            break;
        }
    }
    if (written > 0) tcdrain(fd);
    return written;
}

// A closed port, a timeout and a read error all give 0, so the caller cannot tell them apart. A
// negative wait only checks.
int32_t CSerial::readSerial(int index, uint8_t* buffer, int32_t capacity, int32_t waitMs) {
    int fd = handle_[index];
    if (fd < 0 || capacity <= 0) return 0;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs < 0 ? 0 : waitMs) != 1 || !(p.revents & POLLIN)) return 0;
    ssize_t n;
    do n = ::read(fd, buffer, size_t(capacity));
    while (n < 0 && errno == EINTR);
    return n > 0 ? int32_t(n) : 0;
}

void CSerial::discardSerialInput(int index) {
    int fd = handle_[index];
    if (fd >= 0) tcflush(fd, TCIFLUSH);
}

void CSerial::closeSerial(int index) {
    // Taking the descriptor and marking the slot closed is one step, so a repeated close finds -1
    // and does not close the number twice.
    int fd = handle_[index].exchange(-1);
    if (fd >= 0) ::close(fd);
}

}  // namespace glow::link

// Baud rates without a B constant (14400, 28800, ...) through termios2.
// Kept apart: <asm/termbits.h> cannot share a unit with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace glow::link {

bool setNonStandardBaud(int fd, int baud) {
    if (baud <= 0) return false;
    struct termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    tio.c_cflag &= ~CBAUD;
    tio.c_cflag |= BOTHER;
    tio.c_ispeed = unsigned(baud);
    tio.c_ospeed = unsigned(baud);
    return ioctl(fd, TCSETS2, &tio) == 0;
}

}  // namespace glow::link

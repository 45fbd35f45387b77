// The glowsim program: what it prints, what it serves, how it is controlled
// and how it stops.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <sstream>

#include "frame_client.h"
#include "link_client.h"

namespace glow::sim::testing {
namespace {

using namespace std::chrono_literals;

// glowsim as a child process with its stdin, stdout and stderr on pipes.
class Glowsim {
public:
    // Creates a pipe for each standard stream, then forks: the child puts its ends on 0, 1 and 2
    // and becomes glowsim, while the parent keeps the opposite ends. If a pipe can't be made, pid_
    // stays -1 and nothing is started.
    explicit Glowsim(std::vector<std::string> args) {
        int in[2], out[2], err[2];
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            // The duplicates on 0 to 2 stay open. Were the child to keep in[1], it would hold a
            // writer to its own stdin and never see its end.
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
            std::vector<char*> argv{const_cast<char*>(GLOWSIM_PATH)};
            for (auto& a : args) argv.push_back(a.data());
            // execv finds the end of the argument list by this null pointer.
            argv.push_back(nullptr);
            execv(GLOWSIM_PATH, argv.data());
            // Reached only if execv failed. _exit skips the exit handlers and buffered output
            // copied from the test process; the 127 then shows up in waitExit().
            _exit(127);
        }
        // With a write end of stdout or stderr still open here, reading would not report end of
        // file after the child ends, and readLine() would wait out its limit.
        close(in[0]);
        close(out[1]);
        close(err[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
    }
    ~Glowsim() {
        // A child that waitExit() has already reaped must not be signalled, as its process number
        // may belong to another process by now. Otherwise the kill and the wait keep a failed test
        // from leaving a process behind.
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {stdin_, stdout_, stderr_})
            if (fd >= 0) close(fd);
    }

    // Lines on stdout up to "ready" (not included); empty if it never came.
    std::vector<std::string> startupLines() {
        std::vector<std::string> lines;
        // The 10 s apply to each line, not to the whole startup.
        while (auto line = readLine(stdout_, outBuffer_, 10s)) {
            if (*line == "ready") return lines;
            lines.push_back(*line);
        }
        return {};
    }

    void command(const std::string& line) {
        std::string text = line + "\n";
        ASSERT_EQ(write(stdin_, text.data(), text.size()), ssize_t(text.size()));
    }
    void signal(int sig) { kill(pid_, sig); }

    // Exit status after the process ended (waits at most 10 s), -1 otherwise.
    int waitExit() {
        // 1000 rounds of 10 ms make the 10 s. WNOHANG returns 0 while the child still runs, so the
        // loop can give up on one that hangs.
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                // Death by a signal is told apart from a normal exit: SIGKILL, number 9, gives
                // 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }
    // Reads until the stream ends or no full line comes within 1 s. A last line without a newline
    // stays in the buffer and is appended at the end.
    std::string errorText() {
        std::string text;
        while (auto line = readLine(stderr_, errBuffer_, 1s)) text += *line + "\n";
        return text + errBuffer_;
    }
    // Lines that startupLines() has taken are gone from the buffer and don't appear here.
    std::string outputText() {
        std::string text;
        while (auto line = readLine(stdout_, outBuffer_, 1s)) text += *line + "\n";
        return text + outBuffer_;
    }

private:
    // Returns one line without its newline and keeps the rest in the buffer for the next call:
    // after reading "a\nb" it returns "a" and leaves "b". Timeout, error and end of file all give
    // nullopt, with a partial line still in the buffer.
    static std::optional<std::string> readLine(int fd, std::string& buffer,
                                               std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto eol = buffer.find('\n'); eol != std::string::npos) {
                std::string line = buffer.substr(0, eol);
                buffer.erase(0, eol + 1);
                return line;
            }
            // The time left is worked out anew in each round, so output that trickles in without a
            // newline can't stretch the limit.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return std::nullopt;
            char chunk[4096];
            // poll() has reported data or a hang-up, so this doesn't block; at a hang-up with
            // nothing left it returns 0.
            ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer.append(chunk, size_t(n));
        }
    }

    pid_t pid_ = -1;
    bool exited_ = false;
    int stdin_ = -1, stdout_ = -1, stderr_ = -1;
    std::string outBuffer_, errBuffer_;
};

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

uint16_t portOf(const std::string& hostPort) {
    return uint16_t(std::stoi(hostPort.substr(hostPort.rfind(':') + 1)));
}

TEST(GlowsimProgram, ServesWhatItPrintsAndStopsCleanlyWithItsDump) {
    QTemporaryDir dir;
    const std::string dump = dir.filePath("dump.json").toStdString();
    // Port 0 leaves the choice to the system, so runs don't collide; the real ports are taken from
    // the printed lines below.
    Glowsim sim({"--tcp", "0/3.7", "--pty", "3.7", "--server-tcp", "north=127.0.0.1:0/1.1,1.2",
                 "--dump-on-exit", dump});
    const auto lines = sim.startupLines();
    ASSERT_EQ(lines.size(), 3u) << sim.errorText();

    const auto tcp = words(lines[0]), pty = words(lines[1]), server = words(lines[2]);
    ASSERT_EQ(tcp.size(), 4u);
    EXPECT_EQ(tcp[0] + " " + tcp[1] + " " + tcp[2], "controller 3.7 tcp");
    ASSERT_EQ(pty.size(), 5u);
    EXPECT_EQ(pty[2], "pty");
    // The last word is the terminal's path without "/dev/", as "pts/4" for "/dev/pts/4".
    EXPECT_EQ("/dev/" + pty[4], pty[3]);
    ASSERT_GE(server.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(server.begin() + 6, server.end()),
              (std::vector<std::string>{"behind", "1.1", "1.2"}));

    // One controller behind both endpoints.
    const Bytes written = pattern(sizeof(BrightnessParameters), 3);
    {
        LinkSlot overTcp(1,
                         EndpointInfo{Transport::Tcp, "", false, "127.0.0.1", portOf(tcp[3]), ""});
        ASSERT_EQ(overTcp.write(1, {3, 7}, cmd::kBrightness, written), 0);
        // Written over TCP and read back over the terminal, the bytes can only match if both
        // endpoints lead to the same controller state.
        LinkSlot overPty(2, EndpointInfo{Transport::Pty, "", false, "", 0, pty[3]}, 300);
        Bytes read;
        ASSERT_EQ(overPty.read(1, {3, 7}, cmd::kBrightness, read), 0);
        EXPECT_EQ(read, written);
    }

    // A relayed controller taken offline from stdin drops out of the list.
    auto client = FrameClient::open(Transport::Tcp, portOf(server[3]));
    const Bytes listRequest = buildFrame(frame::makeHeader(0, 0, 0, 'G', cmd::kOnlineList), 0, {});
    auto listed = [&] {
        auto reply = client->exchange(listRequest, 1s);
        // 99 stands for no reply, so a silent server matches neither of the counts expected below.
        return reply ? decodeOnlineList(frame::payloadOf(*reply)).controllers.size() : size_t(99);
    };
    EXPECT_EQ(listed(), 2u);
    sim.command("offline north/1.2");
    // Nothing waits for the command to be carried out, so the list is asked for until it changes.
    EXPECT_TRUE(eventually([&] { return listed() == 1u; }));

    // SIGUSR1 writes the dump at once; SIGTERM ends the program with it.
    sim.signal(SIGUSR1);
    EXPECT_TRUE(eventually([&] { return QFile::exists(QString::fromStdString(dump)); }));
    sim.signal(SIGTERM);
    // 0 means the program handled SIGTERM itself; killed by it, waitExit() would give 128 + 15 =
    // 143.
    ASSERT_EQ(sim.waitExit(), 0) << sim.errorText();

    QFile file(QString::fromStdString(dump));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonObject controller = state["controllers"].toArray()[0].toObject();
    // The dump holds the block as hex text, so the bytes written over TCP are converted the same
    // way before comparing.
    EXPECT_EQ(controller["blocks"].toObject()["0x06"].toString().toStdString(),
              QByteArray(reinterpret_cast<const char*>(written.data()), qsizetype(written.size()))
                  .toHex()
                  .toStdString());
    const QJsonArray relayed = state["servers"].toArray()[0].toObject()["controllers"].toArray();
    // The relayed controllers come in command-line order: 1.1 was left alone, and 1.2, taken
    // offline, is still in the dump though gone from the online list.
    EXPECT_TRUE(relayed[0].toObject()["online"].toBool());
    EXPECT_FALSE(relayed[1].toObject()["online"].toBool());
}

TEST(GlowsimProgram, RefusesBadArgumentsWithAReason) {
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    };
    const Case cases[] = {
        {{}, "nothing to simulate"},
        {{"--tcp", "10.0.0.1:0/3.7"}, "127.0.0.1 only"},
        {{"--tcp", "0/3"}, "zone.crossing"},
        {{"--udp", "0"}, "PORT/Z.C"},
        {{"--tcp", "0/3.7", "--fault", "3.7:bogus"}, "unknown fault"},
        {{"--tcp", "0/3.7", "--fault", "9.9:crc"}, "no controller or server"},
        {{"--tcp", "0/3.7", "--offline", "3.7"}, "no relayed controller"},
        {{"--site", "/nonexistent/site.json"}, "cannot read"},
        {{"--tcp", "0/3.7", "extra"}, "not expected: extra"},
        {{"--tcp", "0/3.7", "--restart-silence", "-5"}, "--restart-silence"},
    };
    // All at once: each start costs a process launch.
    std::vector<std::unique_ptr<Glowsim>> runs;
    // Held by pointer because a Glowsim owns a process and descriptors: a copy made as the vector
    // grows would have its original's destructor kill the child.
    for (const Case& c : cases) runs.push_back(std::make_unique<Glowsim>(c.args));
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].reason);
        // Refused arguments exit with 2, which a failed launch, 127, can't be mistaken for.
        EXPECT_EQ(runs[i]->waitExit(), 2);
        // The pipe keeps what the program wrote before it ended, so the reason can be read after
        // the wait.
        EXPECT_NE(runs[i]->errorText().find(cases[i].reason), std::string::npos);
    }
}

TEST(GlowsimProgram, HelpDescribesEveryOption) {
    Glowsim sim({"--help"});
    ASSERT_EQ(sim.waitExit(), 0);
    const std::string help = sim.outputText();
    for (const char* option :
         {"--tcp", "--udp", "--pty", "--server-tcp", "--server-udp", "--site", "--fault",
          "--restart-silence", "--offline", "--flap", "--dump-on-exit", "-v", "SIGUSR1", "SIGTERM",
          "\"controllers\"", "\"servers\""})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace glow::sim::testing

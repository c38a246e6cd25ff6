// A hostile environment, one reproduction per row: each row's name is the shell line that once
// broke a program (a closed standard stream, another user's bus file, a line of 300 MB, /dev/zero
// as a channel file, a full disk, a reader that went away, a process out of threads). The line
// runs as written, by bash in a fresh folder with the programs on PATH and these variables set:
//   BUS, BUSFILE   a virtual bus of this test alone, and its file in /dev/shm
//   CHANNEL        a channel name of this test alone; KELVANORE_CAN_CONFIG lists it on BUS
//   LINE1, LINE2   two good lines of a candump log (sensor 1's 0x310 and 0x311)
// Rows that need a peer on the bus or steps a shell line cannot wait for run their own way, and
// their name says what they do.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "canl2/bus_node.h"
#include "canl2/canl2.h"
#include "canl2/virtual_bus.h"
#include "canl2/virtual_bus_file.h"
#include "hostile_support.h"
#include "platform/local_pipe.h"
#include "platform/unique_fd.h"
#include "test_tool/can/softing_can.h"

namespace {

namespace fs = std::filesystem;

constexpr int kHangGuardMs = 30000;
constexpr int kEndsNormally = -100; // an exit of its own: no signal (bash says 128 + n), no hang
// A user that owns nothing on a test machine, one per test process: RLIMIT_NPROC counts every
// process of the user, so two test processes starving the same user would starve each other.
unsigned unusedUid()
{
    return 40000 + static_cast<unsigned>(::getpid()) % 20000;
}

const std::string kLine1 = "(1700000000.000001) can0 310#288A2488943CB400";
const std::string kLine2 = "(1700000000.000002) can0 311#288A2488943CB400";

bool builtWithSanitizer()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

fs::path programFolder() { return fs::path(KELVANORE_DECODE).parent_path(); }

std::string readFile(const fs::path& path)
{
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

// The folder, the bus, the channel and the variables of one row, gone with it.
class Scene {
public:
    Scene()
        : bus("hostile-repro-" + std::to_string(::getpid()) + "-" + std::to_string(++s_count)),
          busFile(canl2::virtualBusPath(bus)), channel("hostile-repro-" + std::to_string(::getpid())),
          config(folder.path(), "channels", "virtual " + channel + " " + bus + " 0 0 1\n")
    {
        const char* path = std::getenv("PATH");
        m_oldPath = path ? path : "/usr/bin:/bin";
        ::setenv("PATH", (programFolder().string() + ":" + m_oldPath).c_str(), 1);
        ::setenv("BUS", bus.c_str(), 1);
        ::setenv("BUSFILE", busFile.c_str(), 1);
        ::setenv("CHANNEL", channel.c_str(), 1);
        ::setenv("LINE1", kLine1.c_str(), 1);
        ::setenv("LINE2", kLine2.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("KELVANORE_TERMINAL", "none", 1);
    }
    ~Scene()
    {
        ::setenv("PATH", m_oldPath.c_str(), 1);
        for (const char* name : {"BUS", "BUSFILE", "CHANNEL", "LINE1", "LINE2"})
            ::unsetenv(name);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    ProgramResult run(const std::string& line) const
    {
        return runProgram({"/bin/bash", "-o", "pipefail", "-c", line}, "", folder.path());
    }

    TempDir folder;
    const std::string bus;
    const std::string busFile;
    const std::string channel;
    const ScopedChannelConfig config; // also removes what a row left at the bus's name
    std::unique_ptr<canl2::BusNode> peer; // on the bus before the program, when the row asks

private:
    static inline int s_count = 0;
    std::string m_oldPath;
};

canl2::Frame frameWithId(std::uint32_t id)
{
    canl2::Frame frame;
    frame.id = id;
    frame.dlc = 8;
    return frame;
}

// Receives until a frame of `id` arrives; how many of the frames before it were sensor 1's
// object messages (0x310 ... 0x31F). nullopt when it never came.
std::optional<int> sensorOneFramesBefore(canl2::BusNode& node, std::uint32_t id)
{
    int objects = 0;
    for (canl2::Frame frame; node.receive(frame, kHangGuardMs) == canl2::NodeStatus::Ok;) {
        if (frame.id == id)
            return objects;
        objects += frame.id >= 0x310 && frame.id <= 0x31F ? 1 : 0;
    }
    return std::nullopt;
}

// The peer that was on the bus all along and a node that joins now still meet on it, both ways.
void busStillServes(Scene& scene, int sensorOneFrames)
{
    ASSERT_TRUE(scene.peer);
    std::string error;
    auto fresh = canl2::BusNode::openVirtual(scene.bus, error);
    ASSERT_TRUE(fresh) << "a new node cannot join: " << error;
    ASSERT_EQ(fresh->send(frameWithId(0x124)), canl2::NodeStatus::Ok) << fresh->errorText();
    EXPECT_EQ(sensorOneFramesBefore(*scene.peer, 0x124), std::optional<int>(sensorOneFrames))
        << "the peer's view of the bus: " << scene.peer->errorText();
    ASSERT_EQ(scene.peer->send(frameWithId(0x125)), canl2::NodeStatus::Ok) << scene.peer->errorText();
    EXPECT_EQ(sensorOneFramesBefore(*fresh, 0x125), std::optional<int>(0)) << fresh->errorText();
}

void nothingLeftInDevShm(Scene& scene)
{
    EXPECT_FALSE(fs::exists(fs::symlink_status(scene.busFile))) << scene.busFile << " was left behind";
}

// How a row's program is brought into the state the row is about, when a shell line cannot.
using Steps = std::function<void(Scene&)>;

struct Case {
    const char* line;                   // the reproduction: run as written, and the row's name
    int status = kEndsNormally;         // expected exit status
    std::vector<std::string> said = {}; // each appears in its output (standard output and error)
    std::function<void(Scene&)> check = nullptr; // what must hold afterwards
    bool peerOnBus = false;             // a node of this test joins the bus first
    bool asRoot = false;                // the line needs root (chown)
    bool plainBuild = false;            // not under a sanitizer (ulimit -v)
    const char* needs = nullptr;        // a program that may not be built (the Qt ones)
    Steps steps = nullptr;              // runs instead of the line, which then only names the row
};

// ---- rows that run their own steps ----

// The simulator joins first; once it has sent (its log has lines), the file is cut to nothing.
void shrinkUnderTheSimulator(Scene& scene)
{
    const std::string log = scene.folder.file("sent.log");
    const std::string output = scene.folder.file("sim.out");
    ChildProcess sim = startInBackground({(programFolder() / "kelvanore-radar-sim").string(), "--bus", scene.bus,
                                          "--sensors", "1", "--quiet", "--log", log},
                                         "", output);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(log) && fs::file_size(log) > 0; }));
    ASSERT_EQ(::truncate(scene.busFile.c_str(), 0), 0) << std::strerror(errno);
    EXPECT_EQ(sim.wait(), 1) << readFile(output);
    EXPECT_NE(readFile(output).find(scene.busFile + " was shrunk or emptied under this node"), std::string::npos)
        << readFile(output);
    nothingLeftInDevShm(scene);
}

// kelvanore-dump listens; its bus file is cut to one page, which keeps everything a waiting
// reader touches: it must notice all the same.
// The scene's bus has a node that has joined it whole (its file laid out, its slot taken): what a
// test does to the file from then on happens under a running node, not while it makes the file.
bool aNodeLivesOnTheBus(const Scene& scene)
{
    const platform::UniqueFd file(::open(scene.busFile.c_str(), O_RDONLY | O_CLOEXEC));
    return file.get() >= 0 && canl2::nodeSlotAlive(file.get(), 0);
}

void shrinkUnderTheDump(Scene& scene)
{
    const std::string output = scene.folder.file("dump.out");
    ChildProcess dump = startInBackground({(programFolder() / "kelvanore-dump").string(), scene.channel}, "", output);
    ASSERT_TRUE(waitUntil([&] { return aNodeLivesOnTheBus(scene); }));
    ASSERT_EQ(::truncate(scene.busFile.c_str(), 4096), 0) << std::strerror(errno);
    EXPECT_EQ(dump.wait(), 1) << readFile(output);
    EXPECT_NE(readFile(output).find(scene.busFile + " was shrunk or emptied under this node"), std::string::npos)
        << readFile(output);
    nothingLeftInDevShm(scene);
}

// A process of another program (this test) connects to the running Test Tool's batch pipe.
void forgedPipeClient(Scene& scene)
{
    fs::create_directory(scene.folder.file("log"));
    const std::string logPath = scene.folder.file("log/log.txt");
    ChildProcess tool =
        startInBackground({(programFolder() / "kelvanore-test-tool").string()}, scene.folder.path());
    ASSERT_TRUE(waitUntil([&] { return readFile(logPath).find("Started to Run ...") != std::string::npos; }))
        << readFile(logPath);
    const std::string address = "kelvanore/" + std::to_string(tool.pid()) + "/" + kCanPipeName;
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::memcpy(to.sun_path + 1, address.data(), address.size());
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const timeval hangGuard{kHangGuardMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &hangGuard, sizeof hangGuard);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to),
                        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + address.size())),
              0)
        << std::strerror(errno);
    char byte = 0;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "the forged client must see its connection closed, unserved";
    ::close(fd);
    const std::string warning = "[Warning] Refused process " + std::to_string(::getpid()) + " (uid " +
                                std::to_string(::getuid()) + ") at the CAN pipe";
    EXPECT_TRUE(waitUntil([&] { return readFile(logPath).find(warning) != std::string::npos; }))
        << readFile(logPath);
    EXPECT_EQ(tool.terminate(), 0);
    EXPECT_NE(readFile(logPath).find("Closing Application."), std::string::npos);
}

// A program asked by `signal` to stop once it runs ends as on its own end: status 0, the bus file
// gone with its last node, and `ended` holds for what it leaves.
void endsInOrderOn(Scene& scene, int signal, const std::vector<std::string>& argv, const std::function<bool()>& running,
                   const std::function<void()>& ended, const std::string& keys = {})
{
    const std::string output = scene.folder.file("program.out");
    ChildOptions options;
    options.workingDirectory = scene.folder.path();
    // The Configuration Tool waits for keys on an input that stays open, as on a console.
    options.input = keys.empty() ? ChildStream::null() : ChildStream::pipe();
    options.output = ChildStream::file(output);
    options.error = ChildStream::sameAsOutput();
    std::vector<std::string> command = argv;
    command[0] = (programFolder() / command[0]).string();
    ChildProcess program(command, options);
    if (!keys.empty())
        program.write(keys);
    ASSERT_TRUE(waitUntil(running)) << readFile(output);
    program.signal(signal);
    EXPECT_EQ(program.wait(), 0) << readFile(output);
    ended();
    nothingLeftInDevShm(scene);
}

void simulatorLogEndsOnAWholeLine(Scene& scene, int signal)
{
    const std::string log = scene.folder.file("sent.log");
    endsInOrderOn(
        scene, signal, {"kelvanore-radar-sim", "--bus", scene.bus, "--sensors", "1", "--period", "1", "--quiet", "--log", log},
        [&] { return fs::exists(log) && fs::file_size(log) > 0; },
        [&] {
            const std::string text = readFile(log);
            EXPECT_TRUE(!text.empty() && text.back() == '\n') << "the log ends mid-line";
        });
}

void dumpSaysItsSummary(Scene& scene, int signal)
{
    endsInOrderOn(
        scene, signal, {"kelvanore-dump", scene.channel}, [&] { return aNodeLivesOnTheBus(scene); },
        [&] {
            const std::string said = readFile(scene.folder.file("program.out"));
            EXPECT_NE(said.find("kelvanore-dump: " + scene.channel + ": 0 frames printed"), std::string::npos) << said;
        });
}

void configToolEndsAsOnQ(Scene& scene, int signal)
{
    const std::string output = scene.folder.file("program.out");
    endsInOrderOn(
        scene, signal, {"kelvanore-config-tool"},
        [&] { return readFile(output).find("q: quit") != std::string::npos; }, [] {}, "\n");
}

// The simulator replays a FIFO whose writer stays silent: the request to stop ends the wait.
void replayOfASilentFifoStops(Scene& scene, int signal)
{
    const std::string fifo = scene.folder.file("silent.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string output = scene.folder.file("program.out");
    ChildOptions options;
    options.input = ChildStream::null();
    options.output = ChildStream::file(output);
    options.error = ChildStream::sameAsOutput();
    ChildProcess sim({(programFolder() / "kelvanore-radar-sim").string(), "--bus", scene.bus, "--replay", fifo}, options);
    const int writer = ::open(fifo.c_str(), O_WRONLY); // meets the simulator's open; never writes
    ASSERT_GE(writer, 0) << std::strerror(errno);
    ASSERT_TRUE(waitUntil([&] { return readFile(output).find("replaying") != std::string::npos; })) << readFile(output);
    sim.signal(signal);
    EXPECT_EQ(sim.wait(), 0) << readFile(output);
    ::close(writer);
    nothingLeftInDevShm(scene);
}

// What one run of a program starved of threads left: exit status, output, log.
struct ThreadStarvedRun {
    int status = -1;
    std::string output;
    std::string log;
};

// Runs `program` as unusedUid() (root's threads are not limited) with RLIMIT_NPROC raised one by
// one from 1, until the run in which the channel's driver thread is the thread that cannot be
// made. Which limit that is depends on the threads the build's runtime makes of its own.
std::optional<ThreadStarvedRun> runStarvedOfThreads(Scene& scene, const std::string& program)
{
    if (::geteuid() != 0)
        return std::nullopt;
    // The unprivileged user must reach the folder; its channel locks go there too.
    fs::create_directory(scene.folder.file("log"));
    for (const std::string& path : {scene.folder.path(), scene.folder.file("log")})
        EXPECT_EQ(::chown(path.c_str(), unusedUid(), unusedUid()), 0);
    EXPECT_EQ(::chmod(scene.folder.file("channels").c_str(), 0644), 0);
    for (int limit = 1; limit <= 16; ++limit) {
        fs::remove(scene.folder.file("log/log.txt"));
        const std::string line = "ulimit -u " + std::to_string(limit) + " && XDG_RUNTIME_DIR=\"$PWD\" exec setpriv --reuid=" +
                                 std::to_string(unusedUid()) + " --regid=" + std::to_string(unusedUid()) +
                                 " --clear-groups " + program;
        const std::string outputPath = scene.folder.file("starved.out");
        ChildProcess run = startInBackground({"/bin/bash", "-c", line}, scene.folder.path(), outputPath);
        const std::string logPath = scene.folder.file("log/log.txt");
        // The Configuration Tool ends by itself (its input is empty); the Test Tool runs on.
        bool running = true;
        waitUntil([&] {
            running = run.running();
            return !running || readFile(logPath).find("Started to Run ...") != std::string::npos;
        });
        const int status = running ? run.terminate() : run.wait();
        ThreadStarvedRun result{status, readFile(outputPath), readFile(logPath)};
        if ((result.output + result.log).find("cannot start its driver thread") != std::string::npos)
            return result;
        if ((result.output + result.log).find("[Success] Create working thread SoftingCan") != std::string::npos ||
            result.output.find("VERSION INFO CAN1") != std::string::npos)
            break; // past the driver thread without its failure: none came
    }
    ADD_FAILURE() << "no thread limit made the driver thread fail";
    return std::nullopt;
}

void configToolWithoutADriverThread(Scene& scene)
{
    const auto run = runStarvedOfThreads(scene, "kelvanore-config-tool");
    if (!run)
        GTEST_SKIP() << "needs root, to run the tool as a user whose thread count can be limited";
    EXPECT_EQ(run->status, 247) << run->output; // -9 (kErrorDriver) as an exit status
    EXPECT_NE(run->output.find("Error 4294967287 in CANL2_initialize_fifo_mode()"), std::string::npos) << run->output;
    EXPECT_NE(run->output.find("kelvanore-config-tool: channel '" + scene.channel +
                               "': cannot start its driver thread: Resource temporarily unavailable"),
              std::string::npos)
        << run->output;
    nothingLeftInDevShm(scene);
}

void testToolWithoutADriverThread(Scene& scene)
{
    const auto run = runStarvedOfThreads(scene, "kelvanore-test-tool");
    if (!run)
        GTEST_SKIP() << "needs root, to run the tool as a user whose thread count can be limited";
    // Start-up ends on the next thread it cannot make (1), or the Test Tool runs on without
    // reception until it is closed (0): never a signal.
    EXPECT_TRUE(run->status == 0 || run->status == 1) << run->status << "\n" << run->output;
    const std::string reason = "CANL2_initialize_fifo_mode failed: channel '" + scene.channel +
                               "': cannot start its driver thread: Resource temporarily unavailable";
    EXPECT_NE(run->log.find("[Error] " + reason), std::string::npos) << run->log;
    EXPECT_NE(run->output.find("kelvanore-test-tool: " + reason), std::string::npos) << run->output;
    nothingLeftInDevShm(scene);
}

// ---- the table ----

const Case kCases[] = {
    // Standard streams closed: the first file a tool opens must not become its console.
    {.line = "kelvanore-radar-sim --bus \"$BUS\" --sensors 1 --count 5 --rate max >&-",
     .status = 0,
     .check = [](Scene& s) { busStillServes(s, 5 * 4); },
     .peerOnBus = true},
    {.line = "kelvanore-config-tool <&- >&-",
     .status = 0,
     .check = [](Scene& s) { busStillServes(s, 0); },
     .peerOnBus = true},
    {.line = "kelvanore-config-tool <&- >&- 2>&-",
     .status = 0,
     .check = [](Scene& s) { busStillServes(s, 0); },
     .peerOnBus = true},

    // Bus files in /dev/shm that are not ours to join.
    {.line = ": > \"$BUSFILE\" && chown 4242 \"$BUSFILE\" && kelvanore-radar-sim --bus \"$BUS\" --count 1",
     .status = 1,
     .said = {"belongs to uid 4242, not to this user: refused"},
     .asRoot = true},
    {.line = ": > \"$BUSFILE\" && chmod 0600 \"$BUSFILE\" && chown 4242 \"$BUSFILE\" && kelvanore-radar-sim --bus "
             "\"$BUS\" --count 1",
     .status = 1,
     .said = {"belongs to uid 4242, not to this user: refused"},
     .asRoot = true},
    {.line = ": > \"$BUSFILE\" && chmod 0666 \"$BUSFILE\" && kelvanore-radar-sim --bus \"$BUS\" --count 1",
     .status = 1,
     .said = {"has mode 0666, not 0600: refused"}},
    {.line = ": > \"$BUSFILE\" && chmod 0660 \"$BUSFILE\" && kelvanore-radar-sim --bus \"$BUS\" --count 1",
     .status = 1,
     .said = {"has mode 0660, not 0600: refused"}},
    {.line = "ln -s /etc/passwd \"$BUSFILE\" && kelvanore-config-tool",
     .status = 247,
     .said = {"Error 4294967287 in INIL2_initialize_channel()", "is a symbolic link: refused"}},
    {.line = "kelvanore-radar-sim --bus \"$BUS\" --sensors 1 --quiet --log sent.log & truncate -s 0 \"$BUSFILE\"",
     .steps = shrinkUnderTheSimulator},
    {.line = "kelvanore-dump \"$CHANNEL\" & truncate -s 4096 \"$BUSFILE\"", .steps = shrinkUnderTheDump},
    {.line = "f=/dev/shm/kelvanore-vbus-4243-\"$BUS\" && : > \"$f\" && chown 4242 \"$f\" && chmod 0600 \"$f\" && "
             "setpriv --reuid=4243 --regid=4243 --clear-groups kelvanore-radar-sim --bus \"$BUS\" --count 1; "
             "s=$?; rm -f \"$f\"; exit $s",
     .status = 1,
     .said = {"/dev/shm/kelvanore-vbus-4243-hostile-repro-", ": shm_open: Permission denied"},
     .asRoot = true},

    // Recorded logs: a line no memory limit holds.
    {.line = "echo \"$LINE1\" > huge.log && truncate -s +300M huge.log && echo >> huge.log && echo \"$LINE2\" >> "
             "huge.log && ulimit -v 262144 && kelvanore-decode huge.log",
     .status = 2,
     .said = {"huge.log:2: malformed line skipped: longer than 65536 bytes", "\n1700000000.000001,can0,0x310",
              "\n1700000000.000002,can0,0x311"},
     .plainBuild = true},

    // Channel files and scripts that never end, or cannot be read.
    {.line = "KELVANORE_CAN_CONFIG=/dev/zero kelvanore-config-tool",
     .status = 0,
     .said = {"you have no Softing CAN interface card plugged in your Computer!\n",
              "kelvanore-config-tool: KELVANORE_CAN_CONFIG: /dev/zero: a character device, not a regular file\n"}},
    {.line = "mkfifo fifo.cfg && KELVANORE_CAN_CONFIG=fifo.cfg kelvanore-config-tool",
     .status = 0,
     .said = {"kelvanore-config-tool: KELVANORE_CAN_CONFIG: fifo.cfg: a FIFO, not a regular file\n"}},
    {.line = "printf 'scripted %s /dev/zero 1 0 1\\n' \"$CHANNEL\" > script.cfg && KELVANORE_CAN_CONFIG=script.cfg "
             "kelvanore-config-tool",
     .status = 247,
     .said = {"Error 4294967287 in INIL2_initialize_channel()", "/dev/zero: a character device, not a regular file"}},
    {.line = "mkfifo script.fifo && printf 'scripted %s script.fifo 1 0 1\\n' \"$CHANNEL\" > script.cfg && "
             "KELVANORE_CAN_CONFIG=script.cfg kelvanore-config-tool",
     .status = 247,
     .said = {"Error 4294967287 in INIL2_initialize_channel()", "script.fifo: a FIFO, not a regular file"}},
    {.line = "KELVANORE_CAN_CONFIG=missing.cfg kelvanore-config-tool",
     .status = 0,
     .said = {"you have no Softing CAN interface card plugged in your Computer!\n",
              "kelvanore-config-tool: KELVANORE_CAN_CONFIG: missing.cfg: No such file or directory\n"}},
    {.line = "mkdir folder.cfg && KELVANORE_CAN_CONFIG=folder.cfg kelvanore-config-tool",
     .status = 0,
     .said = {"kelvanore-config-tool: KELVANORE_CAN_CONFIG: folder.cfg: a directory, not a regular file\n"}},
    {.line = "ln -s loop.cfg loop.cfg && KELVANORE_CAN_CONFIG=loop.cfg kelvanore-config-tool",
     .status = 0,
     .said = {"kelvanore-config-tool: KELVANORE_CAN_CONFIG: loop.cfg: Too many levels of symbolic links\n"}},
    {.line = "printf 'virtual %s b 0 0 1\\nvirtual %s b 0 0 2\\n' \"$CHANNEL\" \"$CHANNEL\" > twice.cfg && "
             "KELVANORE_CAN_CONFIG=twice.cfg kelvanore-config-tool",
     .status = 0,
     .said = {"kelvanore-config-tool: twice.cfg:2: channel '"}},
    {.line = "mkdir log && KELVANORE_CAN_CONFIG=missing.cfg kelvanore-test-tool",
     .status = 1,
     .said = {"kelvanore-test-tool: CANL2_get_all_CAN_channels failed: KELVANORE_CAN_CONFIG: missing.cfg: No such "
              "file or directory\n"},
     .check =
         [](Scene& s) {
             EXPECT_NE(readFile(s.folder.file("log/log.txt"))
                           .find("[Error] CANL2_get_all_CAN_channels failed: KELVANORE_CAN_CONFIG: missing.cfg: No "
                                 "such file or directory\n"),
                       std::string::npos);
             nothingLeftInDevShm(s);
         },
     .needs = "kelvanore-test-tool"},
    {.line = "XDG_STATE_HOME=$PWD/state KELVANORE_CAN_CONFIG=missing.cfg kelvanore-test-tool",
     .status = 1,
     .check =
         [](Scene& s) {
             // Started where there is no log folder (from the desktop menu, in $HOME): the user's state folder.
             const std::string log = readFile(s.folder.file("state/kelvanore/log.txt"));
             EXPECT_NE(log.find("] Logging to " + s.folder.path() + "/state/kelvanore/log.txt (no log folder in the "
                                "working directory).\n"),
                       std::string::npos)
                 << log;
             EXPECT_NE(log.find("[Error] CANL2_get_all_CAN_channels failed"), std::string::npos) << log;
         },
     .needs = "kelvanore-test-tool"},
    {.line = "KELVANORE_CAN_CONFIG=/dev/zero kelvanore-test-tool",
     .status = 1,
     .said = {"kelvanore-test-tool: CANL2_get_all_CAN_channels failed: KELVANORE_CAN_CONFIG: /dev/zero: a character "
              "device, not a regular file\n"},
     .needs = "kelvanore-test-tool"},
    {.line = "mkfifo fifo.cfg && KELVANORE_CAN_CONFIG=fifo.cfg kelvanore-test-tool",
     .status = 1,
     .said = {"KELVANORE_CAN_CONFIG: fifo.cfg: a FIFO, not a regular file\n"},
     .needs = "kelvanore-test-tool"},
    {.line = "printf 'virtual %s b 0 0 1\\nvirtual %s b 0 0 2\\n' \"$CHANNEL\" \"$CHANNEL\" > twice.cfg && "
             "KELVANORE_CAN_CONFIG=twice.cfg kelvanore-test-tool",
     .status = 1,
     .said = {"kelvanore-test-tool: CANL2_get_all_CAN_channels failed: twice.cfg:2: channel '"},
     .needs = "kelvanore-test-tool"},

    // Numbers past what their arithmetic holds.
    {.line = "kelvanore-radar-sim --duration 1e10",
     .status = 2,
     .said = {"kelvanore-radar-sim: --duration must be at most 1000000000 seconds"}},

    // Output that never arrives.
    {.line = "kelvanore-radar-sim --help > /dev/full",
     .status = 1,
     .said = {"kelvanore-radar-sim: cannot write the output: No space left on device\n"}},
    {.line = "kelvanore-radar-sim --bus \"$BUS\" --sensors 1 --count 2 > /dev/full",
     .status = 1,
     .said = {"kelvanore-radar-sim: cannot write the output: "}},
    {.line = "echo \"$LINE1\" > one.log && kelvanore-decode one.log > /dev/full",
     .status = 1,
     .said = {"kelvanore-decode: cannot write the output: No space left on device\n"}},
    {.line = "kelvanore-config-tool > /dev/full",
     .status = 1,
     .said = {"kelvanore-config-tool: cannot write the output"},
     .check = nothingLeftInDevShm},
    {.line = "kelvanore-snapshot --help > /dev/full",
     .status = 1,
     .said = {"kelvanore-snapshot: cannot write the output: No space left on device\n"},
     .needs = "kelvanore-snapshot"},
    // The reader of its output goes away once the command loop runs (its input never ends): it
    // ends as on 'q', channels closed, so its bus file goes.
    {.line = "kelvanore-config-tool < /dev/zero | grep -m 1 -q 'q: quit'", .check = nothingLeftInDevShm},

    // Asked to stop: every program ends as on its own end, its files whole, nothing left in /dev/shm.
    {.line = "kelvanore-radar-sim --bus \"$BUS\" --log sent.log then kill -HUP",
     .steps = [](Scene& s) { simulatorLogEndsOnAWholeLine(s, SIGHUP); }},
    {.line = "kelvanore-radar-sim --bus \"$BUS\" --log sent.log then kill -INT",
     .steps = [](Scene& s) { simulatorLogEndsOnAWholeLine(s, SIGINT); }},
    {.line = "kelvanore-dump \"$CHANNEL\" then kill -HUP", .steps = [](Scene& s) { dumpSaysItsSummary(s, SIGHUP); }},
    {.line = "kelvanore-config-tool then kill -INT", .steps = [](Scene& s) { configToolEndsAsOnQ(s, SIGINT); }},
    {.line = "kelvanore-config-tool then kill -TERM", .steps = [](Scene& s) { configToolEndsAsOnQ(s, SIGTERM); }},
    {.line = "kelvanore-config-tool then kill -HUP", .steps = [](Scene& s) { configToolEndsAsOnQ(s, SIGHUP); }},
    {.line = "mkfifo silent.fifo && kelvanore-radar-sim --replay silent.fifo then kill -TERM",
     .steps = [](Scene& s) { replayOfASilentFifoStops(s, SIGTERM); }},

    // Logs that never end, or are no text: said at once.
    {.line = "kelvanore-decode /dev/zero",
     .status = 1,
     .said = {"/dev/zero: binary data (byte 0x00 on line 1), not a CAN log this program reads"}},
    {.line = "head -c 10M /dev/zero > zeros.log && kelvanore-decode zeros.log",
     .status = 1,
     .said = {"zeros.log: binary data (byte 0x00 on line 1)"}},
    {.line = "kelvanore-radar-sim --bus \"$BUS\" --replay /dev/zero",
     .status = 1,
     .said = {"kelvanore-radar-sim: cannot replay /dev/zero: binary data (byte 0x00 on line 1)"}},
    {.line = "printf 'replay %s /dev/zero 0 0 1\\n' \"$CHANNEL\" > replay.cfg && KELVANORE_CAN_CONFIG=replay.cfg "
             "kelvanore-dump \"$CHANNEL\"",
     .status = 1,
     .said = {"/dev/zero: is a character device, not a log file"}},
    {.line = "mkfifo rec.fifo && printf 'replay %s rec.fifo 0 0 1\\n' \"$CHANNEL\" > replay.cfg && "
             "KELVANORE_CAN_CONFIG=replay.cfg kelvanore-dump \"$CHANNEL\"",
     .status = 1,
     .said = {"rec.fifo: is a FIFO, not a log file"}},

    // Output closed before the start: a program whose job is its output says so.
    {.line = "echo \"$LINE1\" > one.log && kelvanore-decode one.log >&-",
     .status = 1,
     .said = {"kelvanore-decode: cannot write the output: standard output is closed\n"}},
    {.line = "kelvanore-dump \"$CHANNEL\" --count 1 >&-",
     .status = 1,
     .said = {"kelvanore-dump: cannot write the output: standard output is closed\n"},
     .check = nothingLeftInDevShm},

    // A process of another program at the Test Tool's batch pipe.
    {.line = "kelvanore-test-tool & connect a client of another process to its batch pipe",
     .needs = "kelvanore-test-tool",
     .steps = forgedPipeClient},

    // No thread for the channel's driver.
    {.line = "ulimit -u N && exec setpriv --reuid=UID --regid=UID --clear-groups kelvanore-config-tool",
     .steps = configToolWithoutADriverThread},
    {.line = "ulimit -u N && exec setpriv --reuid=UID --regid=UID --clear-groups kelvanore-test-tool",
     .needs = "kelvanore-test-tool",
     .steps = testToolWithoutADriverThread},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.line; }

// The line as a test name: redirections and operators in words, then runs of anything but
// letters and digits as one '_'.
std::string nameOf(const char* line)
{
    std::string text = line;
    for (const auto& [symbol, word] : {std::pair{"2>&-", " stderr closed "}, {"<&-", " stdin closed "},
                                       {">&-", " stdout closed "}, {"&&", " and "}, {"|", " into "},
                                       {">>", " appended to "}, {">", " to "}, {"<", " from "}, {"&", " then "}}) {
        for (std::size_t at; (at = text.find(symbol)) != std::string::npos;)
            text.replace(at, std::strlen(symbol), word);
    }
    std::string name;
    for (const char* c = text.c_str(); *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)))
            name += *c;
        else if (name.empty() || name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    return name;
}

class Reproduction : public testing::TestWithParam<Case> {};

TEST_P(Reproduction, EndsWithItsReasonAndLeavesTheRestWorking)
{
    const Case& c = GetParam();
    if (c.asRoot && ::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    if (c.plainBuild && builtWithSanitizer())
        GTEST_SKIP() << "a sanitizer's runtime needs more address space than the limit leaves";
    if (c.needs != nullptr && !fs::exists(programFolder() / c.needs))
        GTEST_SKIP() << c.needs << " is not built";
    Scene scene;
    if (c.steps) {
        c.steps(scene);
        return;
    }
    if (c.peerOnBus) {
        std::string error;
        scene.peer = canl2::BusNode::openVirtual(scene.bus, error);
        ASSERT_TRUE(scene.peer) << error;
    }
    const ProgramResult result = scene.run(c.line);
    if (c.status == kEndsNormally)
        EXPECT_TRUE(result.exitStatus >= 0 && result.exitStatus < 128) << "ended by a signal or hung:\n" << result.output;
    else
        EXPECT_EQ(result.exitStatus, c.status) << result.output;
    for (const std::string& text : c.said)
        EXPECT_NE(result.output.find(text), std::string::npos) << "not said: " << text << "\n" << result.output;
    if (c.check)
        c.check(scene);
}

INSTANTIATE_TEST_SUITE_P(Table, Reproduction, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return nameOf(info.param.line); });

} // namespace

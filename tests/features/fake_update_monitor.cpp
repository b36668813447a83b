// A stand-in for the outside update monitor, scripted through its environment:
//   FAKE_MONITOR_RECORD            file to which the argument list is appended, one per line, then "--end"
//   FAKE_MONITOR_STDOUT            text written to standard output ...
//   FAKE_MONITOR_CHUNK             ... in pieces of this many bytes, flushed 30 ms apart
//   FAKE_MONITOR_MARKERS           "name=content;name=content" files written beside the installer
//   FAKE_MONITOR_MARKERS_INSTALL   the same, in "install" mode only (the other is used otherwise)
//   FAKE_MONITOR_DELAY_MS          sleep before exiting
//   FAKE_MONITOR_EXIT              exit code, or "crash" to end by a signal
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

void writeMarkers(const std::string &markerList, const std::string &folder)
{
    size_t start = 0;
    while (start < markerList.size()) {
        size_t end = markerList.find(';', start);
        if (end == std::string::npos)
            end = markerList.size();
        const std::string item = markerList.substr(start, end - start);
        const size_t eq = item.find('=');
        if (eq != std::string::npos) {
            std::ofstream out(folder + "/" + item.substr(0, eq), std::ios::binary);
            out << item.substr(eq + 1);
        }
        start = end + 1;
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string mode;
    std::string installer;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--mode")
            mode = args[i + 1];
        if (args[i] == "--installer")
            installer = args[i + 1];
    }
    if (const std::string record = env("FAKE_MONITOR_RECORD"); !record.empty()) {
        std::ofstream out(record, std::ios::app);
        for (const std::string &arg : args)
            out << arg << '\n';
        out << "--end\n";
    }
    const std::string folder = installer.substr(0, installer.find_last_of('/'));
    writeMarkers(env(mode == "install" ? "FAKE_MONITOR_MARKERS_INSTALL" : "FAKE_MONITOR_MARKERS"), folder);

    const std::string text = env("FAKE_MONITOR_STDOUT");
    const size_t chunk = std::strtoul(env("FAKE_MONITOR_CHUNK").c_str(), nullptr, 10);
    for (size_t offset = 0; offset < text.size();) {
        const size_t size = chunk == 0 ? text.size() : chunk;
        std::fwrite(text.data() + offset, 1, std::min(size, text.size() - offset), stdout);
        std::fflush(stdout);
        offset += size;
        if (offset < text.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    if (const long delay = std::strtol(env("FAKE_MONITOR_DELAY_MS").c_str(), nullptr, 10); delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    const std::string exitCode = env("FAKE_MONITOR_EXIT");
    if (exitCode == "crash") {
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGKILL);
    }
    return std::atoi(exitCode.c_str());
}

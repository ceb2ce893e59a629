// A stand-in for the program the installer runner restarts. Every start appends one line to
// "starts.log" beside the executable: the first line of "version.txt" there ("none" without
// it), then each argument, separated by tabs. While a file "hold" lies beside it, it keeps
// running (at most two minutes). Like the program, it first puts back an update cut short.
#include "platform/updaterunner.h"

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    Platform::UpdateRunner::recoverAtStart(argv);
    char path[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return 2;
    std::string dir(path, size_t(length));
    dir = dir.substr(0, dir.rfind('/'));

    std::string version = "none";
    std::ifstream versionFile(dir + "/version.txt");
    if (versionFile)
        std::getline(versionFile, version);

    std::string line = version;
    for (int i = 1; i < argc; ++i)
        line += std::string("\t") + argv[i];
    std::ofstream(dir + "/starts.log", std::ios::app) << line << '\n';

    struct stat info;
    for (int i = 0; i < 6000 && stat((dir + "/hold").c_str(), &info) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
}

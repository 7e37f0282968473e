// A batch of packs, N processes at a time, spawned and reaped as a build
// tool's loop does it: rnc_buckets.py --batch builds this and times the
// whole set with it, so that what the spawner itself costs between two
// jobs (Python's own loop took 0.4 ms of a core a job here, this one 0.18)
// is not counted as the packer's.
//
// usage: batch_spawn PROGRAM JOBS LIST ARGS...
// LIST holds one line per job: its input, then a tab, then its output.
// Each job runs PROGRAM ARGS... INPUT OUTPUT with its standard output on
// /dev/null. Prints "wall SECONDS cpu SECONDS" (CPU: user + system of
// every job, from wait4); exits 1 with a message where a job fails.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char **environ;

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: batch_spawn PROGRAM JOBS LIST ARGS...\n");
        return 2;
    }
    std::string const program = argv[1];
    int const jobs = std::atoi(argv[2]);
    std::ifstream list(argv[3]);
    std::vector<std::pair<std::string, std::string>> work;
    for (std::string line; std::getline(list, line);) {
        std::size_t const tab = line.find('\t');
        if (tab != std::string::npos)
            work.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    if (jobs < 1 || work.empty()) {
        std::fprintf(stderr, "batch_spawn: no jobs to run\n");
        return 2;
    }
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);

    std::map<pid_t, std::size_t> running;
    double cpu = 0;
    std::size_t next = 0;
    auto const started = std::chrono::steady_clock::now();
    while (next < work.size() || !running.empty()) {
        while (next < work.size() && running.size() < static_cast<std::size_t>(jobs)) {
            std::vector<char *> arguments{const_cast<char *>(program.c_str())};
            for (int i = 4; i < argc; ++i)
                arguments.push_back(argv[i]);
            arguments.push_back(const_cast<char *>(work[next].first.c_str()));
            arguments.push_back(const_cast<char *>(work[next].second.c_str()));
            arguments.push_back(nullptr);
            pid_t pid = 0;
            if (posix_spawn(&pid, program.c_str(), &quiet, nullptr, arguments.data(), environ) != 0) {
                std::fprintf(stderr, "batch_spawn: cannot run %s\n", program.c_str());
                return 1;
            }
            running.emplace(pid, next++);
        }
        int status = 0;
        rusage usage{};
        pid_t const pid = wait4(-1, &status, 0, &usage);
        if (pid < 0) {
            std::perror("batch_spawn: wait4");
            return 1;
        }
        auto const done = running.find(pid);
        if (done == running.end())
            continue;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "batch_spawn: %s failed on %s\n", program.c_str(), work[done->second].first.c_str());
            return 1;
        }
        running.erase(done);
        cpu += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    double const wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("wall %.6f cpu %.6f\n", wall, cpu);
    posix_spawn_file_actions_destroy(&quiet);
    return 0;
}

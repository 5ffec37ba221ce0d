// Times the release binary over sets of demos, mode by mode, beside a plain cp of the same
// files: median wall time, input throughput, peak resident memory, and the ratios. One pass
// after another (-jobs=1), so that the figures are those of one processor.
//
// Then one long demo, the recorded demos joined ten times: the processor time of each mode
// beside its floor (floor_walk: the walk of every message by its length a printing mode must
// do, and for a rewrite that walk writing the blocks beside, flushed and renamed), every
// command once a round, and each mode's target as a ratio to its floor; the floors of reading
// and copying (dd, cat) as further lines; -clips of every frag beside one -cut, whose time it
// is to stay within twice.
//
// Then a batch: the recorded demos ten times over, rewritten with -bestdelta one after another
// and with the default number of passes at once, and the ratio of the two wall times beside
// the goal 1 / (0.6 x min(P, 8)), P the processors this process may run on.
//
// Then the server recordings beside the recorded demos (VORLIX_DEMOS/../mvd2): -check, -json and
// a view of every player (-pov=all).
//
//   vorlix_bench [--runs N] [--binary PATH] [--only modes|long|batch|recordings]
//
// The sets: the recorded demos of VORLIX_DEMOS (when set), and generated games of two lengths
// and two entity counts, so that start-up does not hide the cost per frame.

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/sample_game.hpp"

namespace {

using bytes = std::vector<uint8_t>;

// A set of demos on disk: the originals, copied afresh before every run.
struct demo_set {
    std::string name;
    std::vector<std::string> originals;
    size_t total = 0;
};

struct measurement {
    double seconds;
    long max_rss_kb;
    double cpu_seconds;  // user + system
};

void write_file(const std::string& path, const bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void copy_file(const std::string& from, const std::string& to) {
    int in = open(from.c_str(), O_RDONLY);
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char buffer[65536];
    ssize_t n;
    while ((n = read(in, buffer, sizeof buffer)) > 0)
        if (write(out, buffer, static_cast<size_t>(n)) != n) std::exit(1);
    close(in);
    close(out);
}

// A folder and everything in it gone, if it was there.
void remove_folder(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

off_t file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// Generated in a child, so that this process stays small: a child's peak memory as the
// kernel reports it includes what it started with.
void generate(const std::string& path, const build::game_shape& shape) {
    pid_t pid = fork();
    if (pid == 0) {
        write_file(path, build::sample_game(shape));
        _exit(0);
    }
    int status;
    waitpid(pid, &status, 0);
}

// posix_spawn, so that the child does not start as a copy of this process (its peak memory
// would count ours)
measurement run(const std::vector<std::string>& argv, const char* stdout_path = "/dev/null") {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", args[0]);
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s ...\n", argv[0].c_str());
        std::exit(1);
    }
    double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return {seconds, usage.ru_maxrss, cpu};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::string binary = "build/release/vorlix";
    std::string only;  // one part of the benchmark, or all
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--binary") && i + 1 < argc) binary = argv[++i];
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) only = argv[++i];
    }
    char work_template[] = "/tmp/vorlix-bench.XXXXXX";
    std::string work = mkdtemp(work_template);
    std::string originals = work + "/originals", copies = work + "/copies", runs_dir = work + "/run";
    mkdir(originals.c_str(), 0755);
    mkdir(copies.c_str(), 0755);
    mkdir(runs_dir.c_str(), 0755);

    std::vector<demo_set> sets;
    if (const char* dir = std::getenv("VORLIX_DEMOS")) {
        demo_set real{"recorded demos", {}, 0};
        std::vector<std::string> names;
        if (DIR* d = opendir(dir)) {
            while (dirent* e = readdir(d)) {
                std::string name = e->d_name;
                if (name.size() > 4 && name.substr(name.size() - 4) == ".dm2") names.push_back(name);
            }
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            real.originals.push_back(std::string(dir) + "/" + name);
            real.total += static_cast<size_t>(file_size(real.originals.back()));
        }
        if (!names.empty()) sets.push_back(real);
    }
    struct generated {
        const char* name;
        build::game_shape shape;
    };
    for (const auto& g : {generated{"generated 10000 frames, 150 entities", {10000, 150, 3, true}},
                          generated{"generated 20000 frames, 150 entities", {20000, 150, 3, true}},
                          generated{"generated 20000 frames, 75 entities", {20000, 75, 3, true}}}) {
        std::string path = originals + "/" + std::to_string(sets.size()) + ".dm2";
        generate(path, g.shape);
        sets.push_back({g.name, {path}, static_cast<size_t>(file_size(path))});
    }

    const std::vector<std::vector<std::string>> modes = {
        {"-nop"}, {"-undelta"}, {"-delta"}, {"-bestdelta"}, {"-fov"}, {"-report"}};

    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("vorlix benchmark: %d runs each, median; %ld cores\n\n", runs, cores);
    std::printf("| demo set | MB | mode | ms | MB/s | peak RSS MB | x cp | x -nop |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const auto& set : sets) {
        if (!only.empty() && only != "modes") break;
        std::vector<std::string> paths;
        for (size_t k = 0; k < set.originals.size(); ++k) paths.push_back(runs_dir + "/" + std::to_string(k) + ".dm2");
        auto restore = [&] {
            for (size_t k = 0; k < paths.size(); ++k) copy_file(set.originals[k], paths[k]);
        };
        double mb = static_cast<double>(set.total) / 1e6;
        std::vector<double> cp_times;
        for (int r = 0; r < runs; ++r) {
            restore();
            std::vector<std::string> cp = {"cp", "-f"};
            cp.insert(cp.end(), paths.begin(), paths.end());
            cp.push_back(copies);
            cp_times.push_back(run(cp).seconds);
        }
        double cp_time = median(cp_times);
        std::printf("| %s | %.1f | cp | %.1f | %.0f | | 1.0 | |\n", set.name.c_str(), mb, cp_time * 1e3, mb / cp_time);
        double nop_time = 0;
        for (const auto& mode : modes) {
            std::vector<double> times;
            long rss = 0;
            for (int r = 0; r < runs; ++r) {
                restore();
                std::vector<std::string> cmd = {binary, "-jobs=1"};
                cmd.insert(cmd.end(), mode.begin(), mode.end());
                // frames written in full or against other frames may pass the 1400 bytes of the
                // default block size
                if (mode[0] != "-report") cmd.push_back("-blocksize=65536");
                cmd.insert(cmd.end(), paths.begin(), paths.end());
                measurement m = run(cmd);
                times.push_back(m.seconds);
                rss = std::max(rss, m.max_rss_kb);
            }
            double t = median(times);
            if (mode[0] == "-nop") nop_time = t;
            std::printf("| %s | %.1f | %s | %.1f | %.0f | %.1f | %.1f | %.1f |\n", set.name.c_str(), mb,
                        mode[0].c_str(), t * 1e3, mb / t, static_cast<double>(rss) / 1024.0, t / cp_time,
                        t / nop_time);
        }
    }
    if (!sets.empty() && sets[0].name == "recorded demos") {
        // one long demo: the recorded demos joined end to end ten times (each starts with its
        // serverdata, so the joined demo is one of many levels); processor time against cat's
        const demo_set& real = sets[0];
        std::string joined = work + "/joined.dm2";
        {
            std::ofstream out(joined, std::ios::binary | std::ios::trunc);
            for (int copy = 0; copy < 10; ++copy)
                for (const auto& path : real.originals) {
                    std::ifstream in(path, std::ios::binary);
                    bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                    if (b.size() >= 4) out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size() - 4));
                }
            const char end[4] = {'\xff', '\xff', '\xff', '\xff'};
            out.write(end, 4);
        }
        std::string joined_out = work + "/joined-out.dm2", cat_out = work + "/cat-out.dm2", clips_dir = work + "/clips";
        if (only.empty() || only == "long") {
        // Every command once a round, round after round, each keeping its best: a machine that
        // slows for a while slows every command alike, so the ratios of one run hold.
        struct long_mode {
            std::string name;
            std::vector<std::string> cmd;
            const char* out;
            double target;  // x the copy by dd; for -bestdelta x -delta; 0: a floor
            bool printing;
            double best = 1e9;
            long rss = 0;
        };
        std::vector<long_mode> long_modes = {
            // the floors: dd brings every byte into a process, as a pass must (cat copies in the
            // kernel); dd copying the file into a new one is the anchor of the targets, and the
            // same with a flush what a rewrite, which flushes its demo before the rename, pays
            {"dd (read)", {"dd", "if=" + joined, "of=/dev/null", "bs=256K", "status=none"}, "/dev/null", 0, true},
            {"dd into a new file (the anchor)", {"dd", "if=" + joined, "of=" + cat_out, "bs=256K", "status=none"}, "/dev/null", 0,
             true},
            {"dd into a new file, flushed", {"dd", "if=" + joined, "of=" + cat_out, "bs=256K", "conv=fdatasync", "status=none"},
             "/dev/null", 0, true},
            {"cat", {"cat", joined}, cat_out.c_str(), 0, true},
            // the floors of a pass, from the protocol alone: walking every message by its length,
            // and that with the blocks written beside, flushed and renamed as a rewrite does
            {"walk floor", {VORLIX_FLOOR_WALK, joined}, "/dev/null", 0, true},
            {"rewrite floor", {VORLIX_FLOOR_WALK, joined, cat_out}, "/dev/null", 0, true},
        };
        for (const auto& [mode, target] : std::vector<std::pair<std::string, double>>{
                 {"-delta", 2.5}, {"-nop", 1.15}, {"-check", 1.6}, {"-report", 1.3}, {"-json", 1.5},
                 {"-range=100:3000", 2.5}, {"-fov", 3}, {"-undelta", 3.5}, {"-bestdelta", 1.5}, {"-cut=1:00,1:05", 2.5},
                 {"-clips=frag,3,2", 2}}) {
            const bool printing = mode == "-report" || mode == "-check" || mode == "-json";
            std::vector<std::string> cmd = {binary, "-jobs=1", mode};
            if (mode.starts_with("-clips"))
                cmd.insert(cmd.end(), {"-blocksize=65536", joined, "-o", clips_dir + "/"});
            else if (!printing)
                cmd.insert(cmd.end(), {"-blocksize=65536", joined, "-o", joined_out});
            else cmd.push_back(joined);
            long_modes.push_back({mode, cmd, "/dev/null", target, printing});
        }
        const int rounds = std::max(runs, 7);
        for (int r = 0; r < rounds; ++r)
            for (auto& m : long_modes) {
                // each command writes a new file, the last one's gone and on the disk: what the
                // kernel does with an earlier copy is no part of its time
                unlink(cat_out.c_str());
                unlink(joined_out.c_str());
                remove_folder(clips_dir);
                mkdir(clips_dir.c_str(), 0755);
                sync();
                measurement got = run(m.cmd, m.out);
                m.best = std::min(m.best, got.cpu_seconds);
                m.rss = std::max(m.rss, got.max_rss_kb);
            }
        auto best_of = [&](const std::string& name) {
            for (const auto& m : long_modes)
                if (m.name == name) return m.best;
            return 0.0;
        };
        const double anchor = best_of("dd into a new file (the anchor)"), delta_cpu = best_of("-delta"),
                     cut_cpu = best_of("-cut=1:00,1:05"), walk_floor = best_of("walk floor"),
                     rewrite_floor = best_of("rewrite floor");
        std::printf("\none long demo: the recorded demos joined ten times (%.1f MB); processor time (user + "
                    "system), best of %d rounds; each mode against its floor: a printing mode the walk, a "
                    "rewrite the walk that writes, flushes and renames\n\n",
                    static_cast<double>(file_size(joined)) / 1e6, rounds);
        std::printf("| mode | ms | MB/s | x its floor | x dd copy | peak RSS MB | target | |\n|---|---|---|---|---|---|---|---|\n");
        const double megabytes = static_cast<double>(file_size(joined)) / 1e6;
        long peak_rss = 0;
        for (const auto& m : long_modes) {
            if (m.target == 0) {
                std::printf("| %s | %.1f | %.0f | | %.2f | | | |\n", m.name.c_str(), m.best * 1e3, megabytes / m.best, m.best / anchor);
                continue;
            }
            peak_rss = std::max(peak_rss, m.rss);
            const bool against_delta = m.name == "-bestdelta", against_cut = m.name.starts_with("-clips");
            const double floor = m.printing ? walk_floor : rewrite_floor;
            const double ratio = against_delta ? m.best / delta_cpu : against_cut ? m.best / cut_cpu : m.best / floor;
            std::printf("| %s | %.1f | %.0f | %.2f | %.2f | %.1f | %s%.3g | %s |\n", m.name.c_str(), m.best * 1e3, megabytes / m.best,
                        m.best / floor, m.best / anchor, static_cast<double>(m.rss) / 1024.0,
                        against_delta ? "x -delta <= " : against_cut ? "x one -cut <= " : m.printing ? "x walk <= " : "x rewrite <= ",
                        m.target, ratio <= m.target ? "met" : "above");
        }
        std::printf("\npeak RSS %.1f MB (target 8 MB: %s)\n", static_cast<double>(peak_rss) / 1024.0,
                    peak_rss <= 8 * 1024 ? "met" : "above");
        }

        // the batch: every recorded demo ten times over
        if (only.empty() || only == "batch") {
        std::vector<std::string> originals_of, paths;
        for (int copy = 0; copy < 10; ++copy)
            for (size_t k = 0; k < real.originals.size(); ++k) {
                originals_of.push_back(real.originals[k]);
                paths.push_back(runs_dir + "/b" + std::to_string(copy) + "-" + std::to_string(k) + ".dm2");
            }
        auto restore = [&] {
            for (size_t k = 0; k < paths.size(); ++k) copy_file(originals_of[k], paths[k]);
        };
        cpu_set_t cpus;
        int p = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
        double mb = 10.0 * static_cast<double>(real.total) / 1e6;
        std::printf("\nbatch: %zu recorded demos (%.1f MB), -bestdelta -blocksize=65536, %d processors\n\n",
                    paths.size(), mb, p);
        std::printf("| passes | ms | MB/s | peak RSS MB | x -jobs=1 | goal |\n|---|---|---|---|---|---|\n");
        double one = 0;
        for (const char* jobs : {"-jobs=1", "-jobs=0"}) {
            std::vector<double> times;
            long rss = 0;
            for (int r = 0; r < runs; ++r) {
                restore();
                std::vector<std::string> cmd = {binary, jobs, "-bestdelta", "-blocksize=65536"};
                cmd.insert(cmd.end(), paths.begin(), paths.end());
                measurement m = run(cmd);
                times.push_back(m.seconds);
                rss = std::max(rss, m.max_rss_kb);
            }
            double t = median(times);
            if (one == 0) one = t;
            double goal = 1.0 / (0.6 * std::min(p, 8));
            std::printf("| %s | %.1f | %.0f | %.1f | %.2f | %s |\n", jobs[6] == '1' ? "1" : "default", t * 1e3, mb / t,
                        static_cast<double>(rss) / 1024.0, t / one,
                        jobs[6] == '1' ? "" : (t / one <= goal ? "met" : "not met"));
        }
        }
    }
    // the server recordings beside the recorded demos: their verdict, their facts, and a view of
    // every player, each view written afresh into an empty folder
    const char* demos = std::getenv("VORLIX_DEMOS");
    if (demos && (only.empty() || only == "recordings")) {
        std::string dir = std::string(demos) + "/../mvd2";
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string name = e->d_name;
                if (name.find(".mvd2") != std::string::npos) names.push_back(name);
            }
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        if (!names.empty()) std::printf("\n| recording | MB | mode | ms | MB/s | peak RSS MB |\n|---|---|---|---|---|---|\n");
        for (const auto& name : names) {
            const std::string path = dir + "/" + name, views = work + "/views";
            const double mb = static_cast<double>(file_size(path)) / 1e6;
            for (const char* mode : {"-check", "-json", "-pov=all"}) {
                std::vector<double> times;
                long rss = 0;
                for (int r = 0; r < runs; ++r) {
                    std::string clear = "rm -rf '" + views + "' && mkdir '" + views + "'";
                    if (std::system(clear.c_str()) != 0) return 1;
                    std::vector<std::string> cmd = {binary, mode, path};
                    if (mode[1] == 'p') cmd.insert(cmd.end(), {"-o", views + "/"});
                    measurement m = run(cmd);
                    times.push_back(m.seconds);
                    rss = std::max(rss, m.max_rss_kb);
                }
                double t = median(times);
                std::printf("| %s | %.2f | %s | %.1f | %.0f | %.1f |\n", name.c_str(), mb, mode, t * 1e3, mb / t,
                            static_cast<double>(rss) / 1024.0);
            }
        }
    }
    std::string cleanup = "rm -rf '" + work + "'";
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}

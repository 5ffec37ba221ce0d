#include <cstdio>
#include <new>

#include "driver/error.hpp"
#include "driver/run.hpp"
#include "stream/demo_file.hpp"

int main(int argc, char** argv) {
    vorlix::install_signal_cleanup();
    try {
        return vorlix::run(argc, argv);
    } catch (const vorlix::fatal& f) {
        std::fflush(stdout);
        std::fputs(vorlix::error_line(f).c_str(), stderr);
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fputs("vorlix: out of memory\n", stderr);
    }
    vorlix::end_run();
    return 1;
}

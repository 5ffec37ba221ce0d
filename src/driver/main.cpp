/*
 * Runs the program and turns any exception that escapes run() into one line on standard error and
 * exit status 1.
 */
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "common/error.hpp"
#include "driver/run.hpp"
#include "pass/demo_blocks.hpp"

int main(int argc, char** argv) {
    vorlix::install_signal_cleanup();
    std::string line;
    try {
        return vorlix::run(argc, argv);
    } catch (const vorlix::fatal& f) {
        line = vorlix::error_line(f);
    } catch (const std::bad_alloc&) {
        line = "vorlix: out of memory\n";
    } catch (const std::exception& e) {
        line = std::string("vorlix: ") + e.what() + "\n";
    } catch (...) {
        line = "vorlix: unexpected error\n";
    }
    // Reports still buffered go out first, so the error line follows them where both streams share
    // a terminal.
    std::fflush(stdout);
    std::fputs(line.c_str(), stderr);
    return 1;
}

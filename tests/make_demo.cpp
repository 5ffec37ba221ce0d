// Writes a generated demo: make_demo FILE [FRAMES] [ENTITIES] [SEED]; or the sample server
// recording: make_demo --recording FILE
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/recording_builder.hpp"

#include "support/sample_game.hpp"

// Builds a demo in memory, from a game shape or as the sample recording, and writes it whole to
// the named file; exit status 1 means bad usage or a failed write.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_demo FILE [FRAMES] [ENTITIES] [SEED]\n");
        return 1;
    }
    if (std::strcmp(argv[1], "--recording") == 0 && argc == 3) {
        auto bytes = build::recording::sample_recording();
        std::FILE* f = std::fopen(argv[2], "wb");
        // fclose counts as part of the write, since buffered bytes may fail only when they are
        // flushed.
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
            std::perror(argv[2]);
            return 1;
        }
        return 0;
    }
    build::game_shape shape;
    // Arguments left out keep the defaults of game_shape; atoi turns text that is no number into
    // 0.
    if (argc > 2) shape.frames = std::atoi(argv[2]);
    if (argc > 3) shape.entities = std::atoi(argv[3]);
    if (argc > 4) shape.seed = static_cast<uint32_t>(std::atoi(argv[4]));
    auto bytes = build::sample_game(shape);
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}

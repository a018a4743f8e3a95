// Writes a realistic watch log to look at with quenlo-plot:
//   plot_site_log OUT.csv [TICKS [MODULES [STEP_MS]]]
// defaults: 10800 ticks of 1 s (three hours) for 4 modules.

#include "SyntheticWatchLog.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr, "usage: plot_site_log OUT.csv [TICKS [MODULES [STEP_MS]]]\n");
        return 2;
    }
    const std::int64_t ticks = argc > 2 ? std::stoll(argv[2]) : 10800;
    const std::size_t modules = argc > 3 ? std::stoul(argv[3]) : 4;
    const std::int64_t stepMs = argc > 4 ? std::stoll(argv[4]) : 1000;
    std::ofstream out(argv[1], std::ios::binary);
    out << SiteLog(ticks, modules, stepMs).Text();
    return out.good() ? 0 : 1;
}

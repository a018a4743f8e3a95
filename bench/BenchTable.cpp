// Reads the JSON reports of the benchmark programs and prints one table of every comparison:
// measure, ratio, goal, and whether the goal is met. Exit code 0 either way: a benchmark
// informs, the noisy machine it ran on decides nothing.

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Row {
    std::string measure;
    double ratio = 0;
    std::string goal;
    bool met = false;
};

// Reduces a benchmark's reported name to its measure: "BM_Foo/iterations:10/real_time" loses
// "/real_time", then "/iterations:10", then "BM_", leaving "Foo".
std::string Trimmed(std::string name) {
    for (const char* suffix : {"/real_time", "/iterations:"}) {
        if (const auto at = name.find(suffix); at != std::string::npos)
            name.erase(at);
    }
    if (name.rfind("BM_", 0) == 0)
        name.erase(0, 3);
    return name;
}

// Keeps the entries that carry both a ratio and a goal, in report order; a report without
// "benchmarks" gives no rows. If both goals are present, goal_max decides.
std::vector<Row> RowsOf(const nlohmann::json& report) {
    std::vector<Row> rows;
    for (const auto& benchmark : report.value("benchmarks", nlohmann::json::array())) {
        if (!benchmark.contains("ratio"))
            continue;
        Row row{Trimmed(benchmark.value("name", "")), benchmark["ratio"].get<double>(), "", false};
        char goal[32];
        if (benchmark.contains("goal_max")) {
            const double limit = benchmark["goal_max"].get<double>();
            std::snprintf(goal, sizeof goal, "<= %.2f", limit);
            // The limit itself meets the goal, and the unrounded ratio is compared: 1.1004 against
            // 1.1 prints as 1.100 beside "<= 1.10" and still says NO.
            row.met = row.ratio <= limit;
        } else if (benchmark.contains("goal_min")) {
            const double limit = benchmark["goal_min"].get<double>();
            std::snprintf(goal, sizeof goal, ">= %.2f", limit);
            row.met = row.ratio >= limit;
        } else {
            continue;
        }
        row.goal = goal;
        rows.push_back(row);
    }
    return rows;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<Row> rows;
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i]);
        // With exceptions off, bad JSON comes back as a discarded value. A file that can't be
        // opened ends up there too, as empty input, so one bad argument doesn't stop the others.
        const auto report = nlohmann::json::parse(file, nullptr, false);
        if (report.is_discarded()) {
            std::fprintf(stderr, "bench-table: %s: not a benchmark report\n", argv[i]);
            continue;
        }
        for (Row& row : RowsOf(report))
            rows.push_back(std::move(row));
    }
    // The length of "measure", so the heading fits even when there are no rows.
    std::size_t width = 7;
    for (const Row& row : rows)
        width = std::max(width, row.measure.size());
    std::printf("\n%-*s  %7s  %8s  %s\n", static_cast<int>(width), "measure", "ratio", "goal",
                "met");
    for (const Row& row : rows)
        std::printf("%-*s  %7.3f  %8s  %s\n", static_cast<int>(width), row.measure.c_str(),
                    row.ratio, row.goal.c_str(), row.met ? "yes" : "NO");
    return 0;
}

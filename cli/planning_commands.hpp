// The planning commands of zenvoral-cli: complete, map, faces, combine.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "parameters.hpp"
#include "planning/setup.hpp"

namespace zen::cli {

struct PlanningOptions {
    ParameterOptions params;
    CLI::App* complete = nullptr;
    CLI::App* map = nullptr;
    CLI::App* faces = nullptr;
    CLI::App* combine = nullptr;
    CLI::App* parsed = nullptr;  // the command given
    std::string input, in_type;
    std::string missing;  // complete --missing: the table of the reflections the data lack
    std::string sg = "P1";
    std::string dmin, stol;
    std::string friedel = "merge";
    std::string format = "text";
    int shells = plan::kDefaultShells;
    std::string step = "2";
    std::vector<std::string> out;  // pictures, .png or .svg (one or more)
    std::string tsv;
    std::string projection = "stereographic";
    std::string region = "unique";
    int max_index = plan::kDefaultMaxIndex;
    int top = plan::kDefaultTop;
    std::string tilt;
    std::vector<std::string> axes;
    bool suggest = false;
    bool no_metric_check = false;
    std::vector<ReadFile> reads;  // files the command read (settings, cell file): never outputs
};

void add_planning_commands(CLI::App& app, PlanningOptions& o);
bool planning_parsed(PlanningOptions& o);
// Runs the command given; returns the exit status.
int run_planning(PlanningOptions& o);

}  // namespace zen::cli

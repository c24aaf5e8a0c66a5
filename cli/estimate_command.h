// ycfilter estimate: the noise deviation of a clip per plane and scene
// (noise_estimate.h), as a table or as JSON.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace bd::cli {

class EstimateCommand {
public:
    // Adds the subcommand and its options to `app`.
    explicit EstimateCommand(CLI::App& app);
    bool chosen() const { return cmd_->parsed(); }
    // Throws ArgError for a bad option, FileError for a bad input.
    int run() const;

private:
    CLI::App* cmd_;
    std::string input_;
    std::string format_;
    std::string size_;
    std::string cut_threshold_;
    bool json_ = false;
};

}  // namespace bd::cli

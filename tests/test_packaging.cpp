// What the package installs besides the programs: the manual pages and the bash
// completion made from the programs' --help, and the AppStream metainfo. Each is
// checked against the help text read here on its own, so that neither can drift from
// the commands and options the programs have.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support.hpp"

namespace {

namespace fs = std::filesystem;

using zen::testing_support::run_program;
using zen::testing_support::slurp;
using zen::testing_support::TempDir;

// The path of the tool `name` in one of the usual folders, or "" when it is not installed.
std::string find_tool(const char* name) {
    for (const char* folder : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
        const std::string path = std::string(folder) + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

// The entries of one block ("Subcommands:", "Options:") of a CLI11 help text: the
// first word of each line indented by two spaces, up to the next blank line.
std::vector<std::string> block_entries(const std::string& help, const std::string& heading) {
    std::vector<std::string> out;
    std::istringstream in(help);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line == heading) {
            inside = true;
        } else if (inside && line.empty()) {
            break;
        } else if (inside && line.rfind("  ", 0) == 0 && line[2] != ' ') {
            out.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    return out;
}

// Every command of zenvoral-cli with the option names its own --help lists
// ("-h,--help" gives both), and under "" the options of the command itself.
std::map<std::string, std::vector<std::string>> commands_and_options(const fs::path& dir) {
    std::map<std::string, std::vector<std::string>> out;
    auto options = [](const std::string& help) {
        std::vector<std::string> names;
        for (const std::string& entry : block_entries(help, "Options:")) {
            std::istringstream parts(entry);
            std::string name;
            while (std::getline(parts, name, ','))
                if (name.rfind('-', 0) == 0) names.push_back(name);
        }
        return names;
    };
    const std::string main_help = run_program(ZEN_CLI, dir, {"--help"}).out;
    out[""] = options(main_help);
    for (const std::string& command : block_entries(main_help, "Subcommands:"))
        out[command] = options(run_program(ZEN_CLI, dir, {command, "--help"}).out);
    return out;
}

class Packaging : public testing::Test {
protected:
    TempDir tmp_{"zen_packaging_"};
};

TEST_F(Packaging, ManualPagesRenderWithoutWarnings) {
    const std::string man = find_tool("man");
    if (man.empty()) GTEST_SKIP() << "man (Debian man-db) is not installed: the pages cannot be rendered";
    for (const char* page : {"zenvoral-cli.1", "zenvoral.1"}) {
        const std::string path = std::string(ZEN_MAN_PAGES) + "/" + page;
        ASSERT_TRUE(fs::is_regular_file(path)) << path;
        const auto r = run_program(man, tmp_.path(), {"--warnings", "-l", path});
        EXPECT_EQ(r.status, 0) << page;
        EXPECT_EQ(r.err, "") << page;
        EXPECT_NE(r.out.find("EXIT STATUS"), std::string::npos) << page;
        EXPECT_NE(r.out.find(std::string(" ") + ZEN_PROJECT_VERSION + " "), std::string::npos)
            << page << ": the version in the footer";
    }
}

// zenvoral-cli(1) has a section for every command, with every option that command's
// --help lists, the exit statuses and the examples.
TEST_F(Packaging, CliManualPageHasEveryCommandAndOption) {
    const std::string page = slurp(std::string(ZEN_MAN_PAGES) + "/zenvoral-cli.1");
    auto roff = [](std::string name) {
        for (std::size_t at = 0; (at = name.find('-', at)) != std::string::npos; at += 2) name.replace(at, 1, "\\-");
        return "\\fB" + name + "\\fR";
    };
    const auto commands = commands_and_options(tmp_.path());
    ASSERT_GE(commands.size(), 3u) << "commands read from --help";
    for (const auto& [command, options] : commands) {
        std::size_t from = 0;
        if (!command.empty()) {
            from = page.find("\n.SS " + command + "\n");
            ASSERT_NE(from, std::string::npos) << command;
        }
        // The command's options lie between its heading and the next one.
        const std::size_t to = command.empty() ? page.find("\n.SH COMMANDS") : page.find("\n.S", from + 1);
        const std::string section = page.substr(from, to - from);
        for (const std::string& option : options) {
            if (!command.empty() && (option == "-h" || option == "--help" || option == "--help-all")) continue;
            EXPECT_NE(section.find(roff(option)), std::string::npos) << command << " " << option;
        }
    }
    for (const char* section : {"\n.SH EXIT STATUS\n", "\n.SH EXAMPLES\n", "\n.SH SYNOPSIS\n"})
        EXPECT_NE(page.find(section), std::string::npos) << section;
    for (const char* status : {"\\fB0\\fR", "\\fB1\\fR", "\\fB2\\fR", "\\fB3\\fR", "\\fB4\\fR"})
        EXPECT_NE(page.find(status), std::string::npos) << status;
}

// The completion names every command and, after a command, every option its --help
// lists; bash completes with it as a user's shell would.
TEST_F(Packaging, BashCompletionNamesEveryCommandAndOption) {
    const std::string file = ZEN_COMPLETION;
    const std::string bash = find_tool("bash");
    ASSERT_FALSE(bash.empty());
    // What bash offers for the words typed so far (the last one being completed).
    auto complete = [&](const std::string& words) {
        const std::string script = "source '" + file + "' && COMP_WORDS=(" + words +
                                   ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && { _zenvoral_cli; "
                                   "[ ${#COMPREPLY[@]} = 0 ] || printf '%s\\n' \"${COMPREPLY[@]}\"; }";
        const auto r = run_program(bash, tmp_.path(), {"-c", script});
        EXPECT_EQ(r.status, 0) << words << ": " << r.err;
        std::vector<std::string> offered;
        std::istringstream in(r.out);
        for (std::string w; std::getline(in, w);) offered.push_back(w);
        return offered;
    };
    auto offers = [](const std::vector<std::string>& offered, const std::string& word) {
        return std::find(offered.begin(), offered.end(), word) != offered.end();
    };
    const auto commands = commands_and_options(tmp_.path());
    const std::vector<std::string> first = complete("zenvoral-cli ''");
    for (const auto& [command, options] : commands) {
        if (!command.empty()) {
            EXPECT_TRUE(offers(first, command)) << command;
        }
        const std::vector<std::string> after =
            complete("zenvoral-cli " + (command.empty() ? std::string() : command + " ") + "-");
        for (const std::string& option : options) EXPECT_TRUE(offers(after, option)) << command << " " << option;
    }
    // A value from the option's own choices, and a command's options only after it.
    EXPECT_EQ(complete("zenvoral-cli restrict --in-type ''"), (std::vector<std::string>{"abs", "hkl"}));
    EXPECT_EQ(complete("zenvoral-cli map --proj"), (std::vector<std::string>{"--projection"}));
    EXPECT_TRUE(complete("zenvoral-cli generate --proj").empty());
}

TEST_F(Packaging, MetainfoIsValidAndHasTheVersion) {
    const std::string metainfo = ZEN_METAINFO;
    EXPECT_NE(slurp(metainfo).find(std::string("<release version=\"") + ZEN_PROJECT_VERSION + "\""), std::string::npos);
    const std::string appstreamcli = find_tool("appstreamcli");
    if (appstreamcli.empty()) GTEST_SKIP() << "appstreamcli (Debian appstream) is not installed: not validated";
    const auto r = run_program(appstreamcli, tmp_.path(), {"validate", "--no-net", metainfo});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace

// Generated Python command-line projects, as the vurud commands make and extend them: the names a
// subcommand gives its class and module, which typed names may name a file at all, and the agent
// stage that registers a subcommand in the project's cli.py.
#pragma once

#include <string>
#include <string_view>

#include "brivane/agentbridge.hpp"
#include "kelmtools/app_logging.hpp"

namespace brivane::pycli {

// ---- names ----
// A subcommand's class name: each "-"-separated piece capitalised, then joined
// ("fetch-URL-list" -> "FetchUrlList", "-start--task-" -> "StartTask").
std::string subcommand_class_name(std::string_view sub_cli_name);
// A subcommand's module stem: every "-" made "_", letters as typed ("fetch-URL-list" ->
// "fetch_URL_list").
std::string subcommand_stem(std::string_view sub_cli_name);
// Why a typed or configured name cannot be used, as "<label> '<name>' <reason>"; "" when it can.
// Always refused, since the name becomes part of a path: "." and "..", "/", "\", control
// characters and bytes that are not UTF-8. Refused besides: white space unless `blanks_ok`, and
// every character of `refused`.
std::string name_problem(std::string_view label, std::string_view name,
                         std::string_view refused = "", bool blanks_ok = false);

// ---- prompts ----
// The closing block of a prompt whose answer is code: the agent writes it with its
// `write_to_file` tool to `output_path`, made absolute.
std::string code_output_requirement(std::string_view output_path);

// ---- registration in cli.py ----
// Where the agent writes the registering cli.py, whichever command asks for it.
inline constexpr const char* kRegistrationScratch = "_agy/generated-pycli-reg.txt";

// The stage in which the agent registers a subcommand: it writes the whole new cli.py to
// kRegistrationScratch, and an answer that is not empty replaces `cli_file`. The caller names
// the request and what an empty answer means to its command (and may name `run_failed`).
agentbridge::AgentStage registration_stage(agentbridge::AgyRequest request,
                                           const std::string& cli_file,
                                           const kelmtools::Logger* logger,
                                           agentbridge::StagePart<support::Result()> no_answer);

}  // namespace brivane::pycli

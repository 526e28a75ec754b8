// One agent stage: the looks before the agent starts, the agent call, and what becomes of its
// answer.
#include "brivane/agentbridge.hpp"
#include "brivane/agentbridge/rule.hpp"
#include "kelmtools/files.hpp"
#include "support/text.hpp"

namespace brivane::agentbridge {

using namespace detail;

Result run_agent_stage(const AgentStage& stage) {
  const std::string& answer_path = stage.answer.path;
  // The files were fetched before the run waited for the user: what stands at their names now is
  // what the agent would read.
  const AgyRequest& request = stage.request;
  for (const auto* file : {&request.goal_path, &request.dozud_path, &request.template_path})
    if (given(*file)) refuse(refused_tool_file(**file));
  refuse(refused_tool_folder(folder_of(answer_path)));
  // An answer left there that cannot be removed would pass for this run's.
  if (!clear_scratch(answer_path))
    return {false, "無法刪除先前留下的 AI 產出 " + support::visible_name(answer_path) +
                       "，為免誤用舊的結果，本次未執行 agy。"};
  // The agent writes its answer as the run's own user: a folder that takes no file from the run
  // would waste the agent's (paid) run.
  if (auto refusing = folder_refusing_files(answer_path))
    return {false, *refusing + "，AI 產出 " + support::visible_name(answer_path) +
                       " 無法寫入，本次未執行 agy。"};
  ScratchFiles scratch({answer_path});

  Result ran = run_agy(request);
  if (!ran.ok) {
    if (stage.keep_after_failed_run) scratch.keep(answer_path);
    return stage.run_failed ? stage.run_failed(ran.message) : ran;
  }

  // The agent may have changed the folders, or put a link at the answer's name, while it ran: an
  // answer is read only from a file of the project.
  refuse(refused_tool_file(answer_path, FileUse::Answer));
  Answer answer = read_answer(answer_path, stage.answer.label, stage.answer.logger);
  if (stage.plain_line_ends) {
    answer.bytes = support::crlf_to_lf(answer.bytes);
    answer.text = support::crlf_to_lf(answer.text);
  }
  if (answer.bytes.empty()) {
    if (stage.keep_empty_answer) scratch.keep(answer_path);
    return stage.no_answer();
  }

  Result saved = stage.save(answer);
  if (!saved.ok) {
    const std::string kept = scratch.keep_answer(answer_path);
    if (!stage.kept_in_message.empty()) {
      saved.message += " (" + stage.kept_in_message + kept + ")";
    } else if (stage.answer.logger) {
      stage.answer.logger->warning("⚠️ AI 產出結果保留於 " + kept);
    }
  }
  return saved;
}

std::function<Result(const Answer&)> save_to(std::string dest, std::string label,
                                             const kelmtools::Logger* logger) {
  return [dest = std::move(dest), label = std::move(label), logger](const Answer& answer) {
    if (Result saved = kelmtools::save_local_file_content(dest, answer.bytes, label, logger);
        !saved.ok)
      return saved;
    return Result{true, ""};
  };
}

}  // namespace brivane::agentbridge

#include "brivane/frame.hpp"

#include <cstdlib>
#include <stdexcept>

#include "brivane/agentbridge.hpp"
#include "kelmtools/editor.hpp"
#include "kelmtools/file_scan.hpp"
#include "kelmtools/menus.hpp"
#include "kelmtools/yaml_files.hpp"
#include "support/console.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace brivane::frame {

using support::Map;
using support::Value;
namespace cli = support::cli;
namespace console = support::console;

namespace {

constexpr const char* kDefaultLabel = "預設設定";

// Picks the configuration file for a bare -c; "" when none was found or chosen.
std::string choose_config_file(const Descriptor& desc) {
  auto found = kelmtools::find_files_with_extensions(
      "./", std::vector<std::string>{".yaml", ".yml"}, false, {"config"});
  if (found.paths.empty()) return "";
  if (desc.auto_pick_lone_config && found.paths.size() == 1) {
    if (desc.log) desc.log->info("💬 偵測到僅有單一設定檔，已自動選用：" + found.paths[0]);
    return found.paths[0];
  }
  console::echo("\n--- 💬 偵測到現有設定檔，請選擇一個使用 (直接按 Enter 取消) ---");
  auto selected = kelmtools::interactive_select_files(found.paths, found.names, "");
  return selected.empty() ? "" : selected.front().first;
}

// A configuration that cannot serve as a record is refused up front, naming the file, instead
// of failing later with a bare type error or ending silently.
std::optional<std::string> shape_problem(const Descriptor& desc, Value& record) {
  if (!record.is_map()) return "its top level is not a mapping";
  if (!desc.config_section) return std::nullopt;
  Map& top = record.as_map();
  if (Value* cfg = top.find("config")) {
    if (cfg->is_null()) *cfg = Map{};
    if (!cfg->is_map()) return "its 'config' entry is not a mapping";
  }
  return std::nullopt;
}

}  // namespace

bool debug_switch(bool debug_flag) {
  bool is_debug = debug_flag;
  if (!is_debug) {
    const char* env = std::getenv("VURUD_DEBUG");
    is_debug = env != nullptr && std::string_view(env) == "1";
  }
  if (is_debug) {
    ::setenv("VURUD_DEBUG", "1", 1);
    kelmtools::setup_logging("Brivane", true);
  }
  return is_debug;
}

Map& config_section(Value& record) {
  if (!record.is_map()) throw std::runtime_error("the configuration's top level is not a mapping");
  Map& top = record.as_map();
  Value* cfg = top.find("config");
  if (cfg == nullptr) {
    top.set("config", Map{});
    cfg = top.find("config");
  } else if (cfg->is_null()) {
    *cfg = Map{};
  }
  if (!cfg->is_map()) throw std::runtime_error("the configuration's 'config' entry is not a mapping");
  return cfg->as_map();
}

Map config_or_empty(const Value& record) {
  if (!record.is_map()) return Map{};
  const Value* cfg = record.as_map().find("config");
  if (cfg == nullptr || !cfg->is_map()) return Map{};
  return cfg->as_map();
}

std::string get_text(const Map& cfg, std::string_view key, std::string_view fallback) {
  const Value* v = cfg.find_given(key);
  if (v == nullptr) return std::string(fallback);
  if (v->is_str()) return v->as_str();
  if (v->is_list() || v->is_map())
    throw std::runtime_error("configuration key '" + std::string(key) + "' must be a text, not " +
                             (v->is_list() ? "a list" : "a mapping"));
  // Numbers and booleans are used by their text form, as a format string would.
  return v->py_str();
}

bool get_bool(const Map& cfg, std::string_view key, bool fallback) {
  const Value* v = cfg.find_given(key);
  return v ? v->truthy() : fallback;
}

Value get_value(const Map& cfg, std::string_view key, const Value& fallback) {
  const Value* v = cfg.find_given(key);
  return v ? *v : fallback;
}

std::string get_default_model(const Map& cfg, std::string_view fallback) {
  return agentbridge::model_display_name(get_text(cfg, "default_model", fallback));
}

Value get_backup_model(const Map& cfg, const Value& fallback) {
  return agentbridge::resolve_model_name(get_value(cfg, "backup_model", fallback));
}

namespace {

// Long so that every command's steps read top to bottom in the one order they run in.
// `run_begun` tells the caller whether a refusal it catches was met once the run was under way.
int frame_steps(const Descriptor& desc, const cli::Args& args, bool& run_begun) {
  const bool is_debug = debug_switch(args.get(keys::debug));
  if (desc.preflight) {
    if (auto status = desc.preflight()) return *status;
  }

  if (args.get(keys::generate_config)) {
    console::echo(desc.template_success_prefix +
                  kelmtools::save_yaml_template(desc.template_text, desc.template_file));
    return 0;
  }

  std::optional<Value> loaded;
  std::optional<std::string> config_path;
  const std::optional<std::string> config_given = args.get(keys::config);
  if (!config_given) {
    loaded = desc.default_record ? std::optional<Value>(desc.default_record())
                                 : kelmtools::load_yaml_string(desc.template_text, kDefaultLabel);
    if (!loaded) return 0;
  } else {
    std::string config = *config_given;
    if (config.empty()) {
      config = choose_config_file(desc);
      if (config.empty()) {
        console::echo_err("❌ Error: No configuration file selected or found.");
        return 1;
      }
    }
    if (!support::paths::exists(config)) {
      console::echo_err("❌ Error: Config file '" + support::visible_controls(config) + "' does not exist.");
      return 1;
    }
    loaded = kelmtools::load_yaml_config(config);
    if (!loaded) {
      console::echo_err("❌ Error: Config file '" + support::visible_controls(config) +
                        "' could not be loaded (unreadable, empty or not valid YAML).");
      return 1;
    }
    if (auto problem = shape_problem(desc, *loaded)) {
      console::echo_err("❌ Error: Config file '" + support::visible_controls(config) + "' cannot be used: " + *problem + ".");
      return 1;
    }
    config_path = config;
  }

  Context ctx{args, std::move(*loaded), config_path, is_debug};

  if (args.declares(keys::model)) {
    auto model = args.get(keys::model);
    if (model && !model->empty()) {
      const std::string mapped = agentbridge::model_display_name(*model);
      config_section(ctx.record).set("default_model", Value(mapped));
      if (desc.log) desc.log->info("✅ 已手動指定 AI 模型：" + mapped);
    }
  }
  if (desc.output_dir_override) {
    auto out = args.get(keys::output_dir);
    if (out && !out->empty()) {
      config_section(ctx.record).set("output_dir", Value(*out));
      if (desc.log) desc.log->info("✅ 已手動指定輸出目錄：" + *out);
    }
  }
  if (desc.apply_overrides) desc.apply_overrides(ctx);

  std::optional<agentbridge::ScratchLock> lock;
  if (desc.scratch_lock_and_link_refusal) {
    lock.emplace();
    if (lock->state() == agentbridge::ScratchLock::State::Busy) {
      console::echo_err(desc.error_prefix + agentbridge::kScratchBusy);
      return 1;
    }
    // A folder that cannot be locked is the run's own failure to find later, if at all.
    if (lock->state() == agentbridge::ScratchLock::State::Unavailable && desc.log)
      desc.log->debug("無法鎖定專案資料夾 " + support::paths::abspath_slashes(".") + ": " +
                      lock->reason());
    if (auto refused = agentbridge::linked_scratch_folder(desc.own_folders)) {
      console::echo_err(desc.error_prefix + *refused);
      return 1;
    }
  }

  Result outcome;
  run_begun = true;
  try {
    outcome = desc.run(ctx);
  } catch (const kelmtools::EditorCancelled& e) {
    // A cancel in the editor is one of the command's own failures and reads like the others.
    outcome = {false, e.what()};
  }
  auto& [success, msg] = outcome;
  if (success) {
    console::echo(desc.done_prefix + support::visible_controls(msg, true));
    return 0;
  }
  console::echo_err(desc.error_prefix + support::visible_controls(msg, true));
  return 1;
}

}  // namespace

int run_frame(const Descriptor& desc, const cli::Args& args) {
  // A tool's folder or file found linked is one of the command's own failures, wherever in the
  // frame it is met, and reads like the others.
  bool run_begun = false;
  std::string refusal;
  try {
    return frame_steps(desc, args, run_begun);
  } catch (const agentbridge::Refusal& e) {
    refusal = e.what();
  } catch (const support::held::Blocked& e) {
    // Met by a step outside the bridge (a configured folder below the tool's folders), or before
    // the run began (the configuration file read), when nothing was done yet.
    refusal = agentbridge::refusal_of(e, run_begun);
  }
  console::echo_err(desc.error_prefix + support::visible_controls(refusal, true));
  return 1;
}

cli::CommandDef make_command(Descriptor desc) {
  cli::CommandDef def = desc.def;
  auto shared = std::make_shared<const Descriptor>(std::move(desc));
  def.run = [shared](const cli::Args& args) { return run_frame(*shared, args); };
  return def;
}

cli::Option opt_config(std::string help) {
  return cli::value_option(keys::config, {"--config", "-c"}, std::move(help), "PATH");
}

cli::Option opt_generate_config(const std::string& template_file) {
  return cli::flag_option(keys::generate_config, {"--generate-config"},
                          "Generate " + template_file);
}

cli::Option opt_debug() {
  return cli::flag_option(keys::debug, {"--debug"}, "Enable debug mode");
}

cli::Option opt_model(std::string help) {
  return cli::value_option(keys::model, {"--model", "-m"}, std::move(help));
}

cli::Option opt_output_dir(std::string help) {
  return cli::value_option(keys::output_dir, {"--output-dir", "-o"}, std::move(help));
}

cli::Option opt_skip_editor(std::string help) {
  return cli::flag_option(keys::skip_editor, {"--skip-editor", "-s"}, std::move(help));
}

}  // namespace brivane::frame
